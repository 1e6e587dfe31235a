/*
 * Supplies small gzip-compressed dataset files for import tests, either on disk or over the fake
 * site. The rows start as plain TSV text in a DatasetFiles; both routes compress each table with
 * the same Gzip and use the same three file names. The served form also answers conditional
 * requests, so a client can be told that nothing has changed.
 */
#include "tests/support/fakesite/datasets.hpp"

#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace fakesite {

DatasetFiles TrapFixture() {
    DatasetFiles f;
    // Titles with quotes, a backslash and UTF-8 letters check that the text is taken literally; \N
    // is the format's null. The "l" after \x89 is not a hex digit, so the escape ends there.
    // tt0000300 stands after its episode tt0000209.
    f.basics =
        "tconst\ttitleType\tprimaryTitle\toriginalTitle\tisAdult\tstartYear\tendYear\truntimeMinutes\tgenres\n"
        "tt0000101\ttvSeries\tQuote \"Marks\" Show \\ Co\tQuote \"Marks\" Show\t0\t2008\t2013\t45\tDrama\n"
        "tt0000102\ttvMiniSeries\t\xC3\x89lan Vital\t\xC3\x89lan Vital\t0\t2020\t2020\t50\tDrama\n"
        "tt0000103\ttvSeries\tLonely Series\tLonely Series\t0\t1999\t\\N\t\\N\tComedy\n"
        "tt0000104\tmovie\tA Movie\tA Movie\t0\t2001\t\\N\t120\tAction\n"
        "tt0000201\ttvEpisode\tPilot \"One\"\tPilot\t0\t2008\t\\N\t45\tDrama\n"
        "tt0000202\ttvEpisode\tSecond\tSecond\t0\t2008\t\\N\t45\tDrama\n"
        "tt0000203\ttvEpisode\tNew Season\tNew Season\t0\t2009\t\\N\t45\tDrama\n"
        "tt0000204\ttvEpisode\tUnnumbered\tUnnumbered\t0\t2010\t\\N\t45\tDrama\n"
        "tt0000206\ttvEpisode\tPart One\tPart One\t0\t2020\t\\N\t50\tDrama\n"
        "tt0000207\ttvEpisode\tOrphan\tOrphan\t0\t2011\t\\N\t30\tDrama\n"
        "tt0000208\ttvEpisode\tMovie Child\tMovie Child\t0\t2001\t\\N\t30\tDrama\n"
        "tt0000209\ttvEpisode\tEarly Bird\tEarly Bird\t0\t2021\t\\N\t30\tDrama\n"
        "tt0000300\ttvSeries\tLate Parent\tLate Parent\t0\t2021\t\\N\t30\tDrama\n";
    // Links that do not all resolve: tt0000204 has no numbers, tt0000205 has no row in basics, the
    // parent of tt0000207 exists nowhere and that of tt0000208 is a movie.
    f.episodes =
        "tconst\tparentTconst\tseasonNumber\tepisodeNumber\n"
        "tt0000201\ttt0000101\t1\t1\n"
        "tt0000202\ttt0000101\t1\t2\n"
        "tt0000203\ttt0000101\t2\t1\n"
        "tt0000204\ttt0000101\t\\N\t\\N\n"
        "tt0000205\ttt0000101\t2\t2\n"
        "tt0000206\ttt0000102\t1\t1\n"
        "tt0000207\ttt0000999\t1\t1\n"
        "tt0000208\ttt0000104\t1\t1\n"
        "tt0000209\ttt0000300\t1\t1\n";
    // Some titles have no rating, such as tt0000103, and tt0000900 is rated but unknown to the
    // other two tables.
    f.ratings =
        "tconst\taverageRating\tnumVotes\n"
        "tt0000101\t8.5\t2300000\n"
        "tt0000102\t7.1\t1200\n"
        "tt0000104\t6.0\t500\n"
        "tt0000201\t8.9\t40000\n"
        "tt0000202\t8.4\t30000\n"
        "tt0000203\t9.1\t25000\n"
        "tt0000205\t7.7\t100\n"
        "tt0000900\t5.5\t10\n";
    return f;
}

std::string Gzip(std::string_view text) {
    z_stream zs{};
    // 15 is the largest window; adding 16 asks zlib for a gzip header and trailer instead of its
    // own.
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    // Room for the worst case, so a single deflate call with Z_FINISH can complete; any other
    // outcome aborts.
    std::string out(deflateBound(&zs, text.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    // Cuts the buffer from its upper bound to the bytes really written.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void WriteDatasets(const std::filesystem::path& dir, const DatasetFiles& files) {
    std::filesystem::create_directories(dir);
    auto put = [&](const char* name, const std::string& text) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        const std::string gz = Gzip(text);
        out.write(gz.data(), static_cast<std::streamsize>(gz.size()));
    };
    put("title.basics.tsv.gz", files.basics);
    put("title.episode.tsv.gz", files.episodes);
    put("title.ratings.tsv.gz", files.ratings);
}

void ServeDatasets(FakeSite& site, const DatasetFiles& files, const DatasetServing& serving) {
    const std::pair<const char*, const std::string*> list[] = {{"title.basics.tsv.gz", &files.basics},
                                                               {"title.episode.tsv.gz", &files.episodes},
                                                               {"title.ratings.tsv.gz", &files.ratings}};
    for (const auto& [name, text] : list) {
        // Compressed once and shared with the handler, which runs after this function has returned
        // and so holds its own copies of everything it uses.
        auto body = std::make_shared<const std::string>(Gzip(*text));
        const std::string etag = "\"" + serving.etagTag + "-" + name + "\"";
        // The name is appended directly, so baseUrl must bring its own final slash.
        site.Handle(serving.baseUrl + name, [body, etag, serving](const RecordedRequest& request) {
            Page page;
            page.contentType = "application/x-gzip";
            page.headers = {{"ETag", etag}, {"Last-Modified", serving.lastModified}};
            const std::string* inm = request.Header("If-None-Match");
            const std::string* ims = request.Header("If-Modified-Since");
            // If-None-Match takes precedence: the date counts only when that header is absent, and
            // it must equal lastModified as text. A 304 keeps both validators but has no body.
            if ((inm && inm->find(etag) != std::string::npos) || (!inm && ims && *ims == serving.lastModified)) {
                page.status = 304;
                return page;
            }
            page.body = *body;
            page.chunkBytes = serving.chunkBytes;
            page.chunkDelay = serving.chunkDelay;
            return page;
        });
    }
}

}  // namespace fakesite
