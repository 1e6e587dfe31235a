// showdial-datasets: import the official daily files into the database the server uses. It reads
// DATASOURCE as the server does (the environment, overridden by a .env in the working directory)
// and exits with a status that says what happened (see kUsage).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "basekit/app/env_file.hpp"
#include "cmd/settings/settings.hpp"
#include "internal/datasets/importer.hpp"
#include "platform/settings/lookup.hpp"

namespace {

// Goes to standard output for --help and to standard error after an unknown argument. Its exit
// statuses must stay in step with the constants below and with what main returns.
constexpr const char* kUsage = R"(usage: showdial-datasets [--from DIR] [--allow-shrink]

Imports title.basics.tsv.gz, title.episode.tsv.gz and title.ratings.tsv.gz (IMDb's
non-commercial datasets) into the database named by DATASOURCE: series and mini-series,
their episodes and those titles' ratings. Without --from the files are downloaded from
DATASETS_URL (default https://datasets.imdbws.com/) with a conditional request; with
--from DIR they are read from that folder. Files unchanged since the last import are
not read again. Progress goes to standard error.

An import that cannot be trusted is refused and the tables imported before keep serving:
a file whose header is not exactly IMDb's, more than one damaged row in a thousand (the
first few are named with their line numbers), a file with no row, or tables that would
hold less than half of the series, episodes or ratings of the last import. --allow-shrink
imports files with no rows or far fewer rows all the same.

Settings: DATASOURCE (required), DATASETS_URL, HTTPS_PROXY/HTTP_PROXY/NO_PROXY; a .env
file in the working directory is loaded first and overrides the environment.

Exit status:
  0  imported, or nothing changed since the last import
  1  the import failed or was refused (the previous tables keep serving); one line says why
  2  usage error or no DATASOURCE
  3  another import is running on this database
)";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kBusy = 3;

// Adds the newline first so that text and line end go out in a single write. It is also handed to
// the importer as its progress callback.
void Say(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> fromDir;
    bool allowShrink = false;
    // Arguments are taken from left to right and the first decisive one ends the run: --help after
    // valid options still prints the usage and returns 0, but an unknown argument before it
    // returns 2.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--allow-shrink") {
            allowShrink = true;
        } else if (arg == "--from" && i + 1 < argc) {
            // Takes the next argument as the folder whatever it looks like, and the increment
            // keeps the loop from reading it again. A --from in last place fails the bound check
            // above and is reported as an unknown argument.
            fromDir = argv[++i];
        } else if (arg.starts_with("--from=")) {
            // The prefix is 7 characters long, so "--from=/data" leaves "/data".
            fromDir = std::string(arg.substr(7));
        } else {
            std::fprintf(stderr, "showdial-datasets: unknown argument %s\n\n%s", argv[i], kUsage);
            return kUsageError;
        }
    }

    // As the server: a .env file that is missing is no error here, one that cannot be read is.
    std::error_code ec;
    // With the error_code overload a failed check does not throw; it yields false and the file is
    // skipped.
    if (std::filesystem::exists(".env", ec)) {
        if (auto loaded = basekit::app::loadEnvFile(".env"); !loaded) {
            // The run goes on after this message with what the environment holds.
            std::fprintf(stderr, "showdial-datasets: .env: %s\n", loaded.error().message.c_str());
        }
    }
    // Must come after the .env file is loaded, because the lookup reads the environment that the
    // file changes.
    showdial::datasets::ImportOptions options = showdial::settings::ReadImport(platform::settings::EnvironmentLookup());
    if (options.dataSource.empty()) {
        std::fprintf(stderr, "showdial-datasets: DATASOURCE is not set (environment or .env)\n");
        return kUsageError;
    }
    // The command line is applied last, so these two fields hold its values whatever ReadImport
    // put there; without --from, fromDir is set to an empty optional.
    options.fromDir = std::move(fromDir);
    options.allowShrink = allowShrink;
    options.progress = Say;

    // An error here means status 1. Busy and Unchanged are not errors: they arrive as outcomes of
    // a successful result and are told apart in the switch below.
    auto result = showdial::datasets::RunImport(options);
    if (!result) {
        // One line, whatever the error's text holds.
        std::string why = result.error().message;
        // Each line break becomes one space, so "a\r\nb" prints as "a", two spaces and "b".
        for (char& c : why) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        std::fprintf(stderr, "showdial-datasets: import failed: %s\n", why.c_str());
        return kFailed;
    }
    switch (result->outcome) {
        case showdial::datasets::ImportOutcome::Busy:
            Say("showdial-datasets: another import is running on this database; nothing done");
            return kBusy;
        case showdial::datasets::ImportOutcome::Unchanged:
            Say("showdial-datasets: nothing changed since the last import; nothing imported");
            return 0;
        case showdial::datasets::ImportOutcome::Imported:
            // Only a real import leaves the switch and reaches the summary; the other two outcomes
            // have returned by then.
            break;
    }
    char line[512];
    // snprintf cuts the text at the buffer's size and still terminates it, so an overlong summary
    // is shortened. The casts make each count match its %lld or %llu whatever integer type the
    // field has.
    std::snprintf(line, sizeof line,
                  "showdial-datasets: imported %lld series, %lld episodes and %lld ratings from %llu rows in %.1f s (load %.1f s, "
                  "index %.1f s, swap %.1f s); stored shows: %lld episodes updated, %lld added, %lld shows changed (%lld by "
                  "their facts)",
                  static_cast<long long>(result->series), static_cast<long long>(result->episodes),
                  static_cast<long long>(result->ratings),
                  static_cast<unsigned long long>(result->rowsRead), result->seconds, result->loadSeconds,
                  result->indexSeconds, result->swapSeconds, static_cast<long long>(result->stored.episodesUpdated),
                  static_cast<long long>(result->stored.episodesAdded),
                  static_cast<long long>(result->stored.showsChanged),
                  static_cast<long long>(result->stored.factsChanged));
    Say(line);
    return 0;
}
