// Fuzzes the runner's text handling with arbitrary bytes: data-source parsing (the DATASOURCE
// setting is outside input), file names and the position-to-line mapping over a migration text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/migrate/data_source.hpp"
#include "platform/migrate/errors.hpp"
#include "platform/migrate/source.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::migrate;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (SchemeOf(text)) {
        std::string redacted = Redacted(text);
        // Leaving the password out never makes the text longer, and applying it twice changes nothing.
        if (redacted.size() > text.size() || Redacted(redacted) != redacted) std::abort();
        std::string connection = ConnectionURL(text);
        if (ConnectionURL(connection) != connection) std::abort();
        (void)DatabasePath(text);
    }
    (void)ParseFileName(text);

    int position = size == 0 ? 0 : static_cast<int>(data[0]) * 7;
    LineColumn at = PositionToLineColumn(text, position);
    if (at.line < 1 || at.column < 0 || at.column > position) std::abort();
    (void)MigrationFailure(text, ServerFailure{"cause", true, "message", "", position});
    return 0;
}
