// One include for the whole PostgreSQL layer: types, executor, connection, transaction, pool.
#pragma once

#include "platform/pg/args.hpp"
#include "platform/pg/config.hpp"
#include "platform/pg/conn.hpp"
#include "platform/pg/context.hpp"
#include "platform/pg/dbtx.hpp"
#include "platform/pg/errors.hpp"
#include "platform/pg/pool.hpp"
#include "platform/pg/result.hpp"
#include "platform/pg/tx.hpp"
#include "platform/pg/types.hpp"
