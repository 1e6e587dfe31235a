// libpq's handle types, declared as libpq-fe.h declares them, so that public headers can name them
// without pulling in libpq's whole interface.
#pragma once

extern "C" {
typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;
}
