/*
 * Walks the pattern once, copying literal bytes and replacing each conversion with the next
 * argument, so argument order alone decides what lands where.
 */
#include "internal/scraper/url_template.hpp"

namespace showdial::scraper {

std::string ExpandTemplate(std::string_view pattern, const std::vector<TemplateArg>& args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    size_t next = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        // A % that ends the pattern has no verb to read, so it is copied as it stands: "a%" stays
        // "a%".
        if (c != '%' || i + 1 == pattern.size()) {
            out.push_back(c);
            continue;
        }
        char verb = pattern[++i];
        if (verb == '%') {
            out.push_back('%');
        } else if (verb == 's' || verb == 'v' || verb == 'd') {
            if (next >= args.size()) {
                out += "%!";
                out.push_back(verb);
                out += "(MISSING)";
                continue;
            }
            // next moves only here, so %% and unknown verbs use up no argument.
            const TemplateArg& arg = args[next++];
            if (const auto* text = std::get_if<std::string>(&arg)) {
                out += *text;
            } else {
                out += std::to_string(std::get<std::int64_t>(arg));
            }
        } else {
            out.push_back('%');
            out.push_back(verb);
        }
    }
    return out;
}

}  // namespace showdial::scraper
