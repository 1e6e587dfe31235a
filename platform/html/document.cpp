// Parsing with myhtml and building the element index; the Element accessors.
//
// Each Document owns its own myhtml parser: creating one costs a few microseconds, far below the
// parse of any real page, and it spares us a per-thread parser whose lifetime would have to
// outlive every tree made with it.
#include "platform/html/document.hpp"

#include <algorithm>
#include <utility>

#include "platform/html/detail/depth_cap.hpp"
#include "platform/html/detail/document_data.hpp"
#include "platform/html/selector.hpp"

namespace platform::html {

namespace {

bool isElementNode(myhtml_tree_node_t* node) {
    const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
    return tag != MyHTML_TAG__UNDEF && tag != MyHTML_TAG__TEXT && tag != MyHTML_TAG__COMMENT &&
           tag != MyHTML_TAG__DOCTYPE && tag != MyHTML_TAG__END_OF_FILE;
}

std::string_view view(const char* data, size_t length) {
    return data == nullptr ? std::string_view() : std::string_view(data, length);
}

// Sets the sibling counts and per-tag positions of the element children of one parent, given
// its first element child. The distinct tags among siblings are few, so a flat list serves.
struct TagCount {
    myhtml_tag_id_t tag;
    std::uint32_t count;
};

void finishChildren(std::vector<ElementInfo>& elements, std::uint32_t first, std::uint32_t count,
                    std::vector<TagCount>& counts) {
    counts.clear();
    for (std::uint32_t i = first; i != kNone; i = elements[i].next) {
        ElementInfo& e = elements[i];
        e.siblingCount = count;
        auto it = counts.begin();
        while (it != counts.end() && it->tag != e.tag) ++it;
        if (it == counts.end()) {
            counts.push_back({e.tag, 0});
            it = counts.end() - 1;
        }
        e.typeIndex = ++it->count;
    }
    for (std::uint32_t i = first; i != kNone; i = elements[i].next) {
        ElementInfo& e = elements[i];
        for (const TagCount& c : counts) {
            if (c.tag == e.tag) {
                e.typeCount = c.count;
                break;
            }
        }
    }
}

// Walks the tree once, iteratively (pages may nest deeper than the stack allows recursion).
void buildIndex(DocumentData& doc) {
    struct Frame {
        myhtml_tree_node_t* next;  // next child node to visit
        std::uint32_t element;     // the element whose children these are, or kNone
        std::uint32_t first = kNone;
        std::uint32_t last = kNone;
        std::uint32_t count = 0;
    };
    auto& elements = doc.elements;
    myhtml_tree_t* tree = doc.tree.get();
    std::vector<Frame> stack;
    std::vector<TagCount> counts;  // scratch for finishChildren
    // Real pages run at about one element per 50 bytes; a close guess saves most regrowth.
    elements.reserve(doc.sourceSize / 48 + 16);
    stack.push_back({myhtml_node_child(myhtml_tree_get_document(tree)), kNone});
    while (!stack.empty()) {
        Frame& top = stack.back();
        myhtml_tree_node_t* node = top.next;
        if (node == nullptr) {
            const Frame done = top;
            stack.pop_back();
            if (done.first != kNone) finishChildren(elements, done.first, done.count, counts);
            if (done.element != kNone) elements[done.element].end = static_cast<std::uint32_t>(elements.size());
            continue;
        }
        top.next = myhtml_node_next(node);
        if (!isElementNode(node)) {
            if (top.element != kNone && myhtml_node_tag_id(node) == MyHTML_TAG__TEXT) {
                size_t length = 0;
                myhtml_node_text(node, &length);
                if (length > 0) elements[top.element].empty = false;
            }
            continue;
        }
        const auto index = static_cast<std::uint32_t>(elements.size());
        ElementInfo info;
        info.node = node;
        info.tag = myhtml_node_tag_id(node);
        size_t length = 0;
        const char* name = myhtml_tag_name_by_id(tree, info.tag, &length);
        info.name = view(name, length);
        info.parent = top.element;
        info.prev = top.last;
        info.childIndex = ++top.count;
        for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(node); a != nullptr; a = myhtml_attribute_next(a)) {
            size_t keyLength = 0;
            size_t valueLength = 0;
            const char* keyData = myhtml_attribute_key(a, &keyLength);
            const std::string_view key = view(keyData, keyLength);
            const char* value = myhtml_attribute_value(a, &valueLength);
            // The parser drops repeated attributes, but keep the first one should it not.
            if (!info.hasId && EqualsIgnoreAsciiCase(key, "id")) {
                info.hasId = true;
                info.id = view(value, valueLength);
            } else if (!info.hasClass && EqualsIgnoreAsciiCase(key, "class")) {
                info.hasClass = true;
                info.cls = view(value, valueLength);
            }
        }
        if (top.last != kNone) elements[top.last].next = index;
        if (top.first == kNone) top.first = index;
        top.last = index;
        if (top.element != kNone) elements[top.element].empty = false;
        elements.push_back(info);
        // `top` may dangle after this push.
        stack.push_back({myhtml_node_child(node), index});
    }
}

}  // namespace

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::optional<std::string_view> FindAttribute(myhtml_tree_node_t* node, std::string_view name) {
    for (myhtml_tree_attr_t* a = myhtml_node_attribute_first(node); a != nullptr; a = myhtml_attribute_next(a)) {
        size_t keyLength = 0;
        const char* key = myhtml_attribute_key(a, &keyLength);
        if (EqualsIgnoreAsciiCase(view(key, keyLength), name)) {
            size_t valueLength = 0;
            const char* value = myhtml_attribute_value(a, &valueLength);
            return view(value, valueLength);
        }
    }
    return std::nullopt;
}

namespace {

// The input is fed in chunks of this size, so that the limits are checked as the tree grows
// rather than once it is whole: a page of a million tags is given up soon after the cap, before
// its tree holds half a gigabyte.
constexpr std::size_t kChunk = 256 * 1024;

}  // namespace

platform::Result<Document> Document::Parse(std::string_view html, const ParseLimits& limits) {
    auto data = std::make_unique<DocumentData>();
    data->parser.reset(myhtml_create());
    if (!data->parser) return platform::Fail("html: cannot create parser");
    if (myhtml_init(data->parser.get(), MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK) {
        return platform::Fail("html: cannot initialise parser");
    }
    data->tree.reset(myhtml_tree_create());
    if (!data->tree) return platform::Fail("html: cannot create tree");
    if (myhtml_tree_init(data->tree.get(), data->parser.get()) != MyHTML_STATUS_OK) {
        return platform::Fail("html: cannot initialise tree");
    }
    TreeGuard guard{.maxElements = limits.maxElements};
    CapOpenElementDepth(data->tree.get(), &guard);
    myhtml_encoding_set(data->tree.get(), MyENCODING_UTF_8);
    // A default-constructed view has no data pointer; the parser wants one even for no bytes.
    const char* bytes = html.empty() ? "" : html.data();
    std::size_t offset = 0;
    do {
        const std::size_t n = std::min(kChunk, html.size() - offset);
        if (myhtml_parse_chunk(data->tree.get(), bytes + offset, n) != MyHTML_STATUS_OK) {
            return platform::Fail("html: cannot parse document");
        }
        offset += n;
        if (guard.TooComplex()) return platform::Fail(platform::Code::unavailable, "page too complex");
        if (limits.deadline && std::chrono::steady_clock::now() > *limits.deadline) {
            return platform::Fail(platform::Code::deadline, "html: the parse ran past its deadline");
        }
    } while (offset < html.size());
    if (myhtml_parse_chunk_end(data->tree.get()) != MyHTML_STATUS_OK) {
        return platform::Fail("html: cannot parse document");
    }
    data->sourceSize = html.size();
    buildIndex(*data);
    if (data->elements.empty()) return platform::Fail("html: parser built no root element");
    return Document(std::move(data));
}

Document::Document(std::unique_ptr<DocumentData> data) : data_(std::move(data)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Element Document::Root() const { return data_->MakeElement(0); }

std::string_view Element::TagName() const { return doc_->elements[index_].name; }

std::optional<std::string_view> Element::Attr(std::string_view name) const {
    return FindAttribute(doc_->elements[index_].node, name);
}

std::string Element::Text() const {
    std::string out;
    AppendText(out);
    return out;
}

void Element::AppendText(std::string& out) const {
    myhtml_tree_node_t* const top = doc_->elements[index_].node;
    myhtml_tree_node_t* node = myhtml_node_child(top);
    while (node != nullptr) {
        if (myhtml_node_tag_id(node) == MyHTML_TAG__TEXT) {
            size_t length = 0;
            const char* text = myhtml_node_text(node, &length);
            if (text != nullptr) out.append(text, length);
        }
        // Pre-order step: down, else right, else up until a right sibling exists below `top`.
        // Comments have no children, so they contribute nothing.
        if (myhtml_tree_node_t* child = myhtml_node_child(node)) {
            node = child;
            continue;
        }
        while (node != top && myhtml_node_next(node) == nullptr) node = myhtml_node_parent(node);
        node = node == top ? nullptr : myhtml_node_next(node);
    }
}

std::optional<Element> Element::Parent() const {
    const std::uint32_t parent = doc_->elements[index_].parent;
    if (parent == kNone) return std::nullopt;
    return Element(doc_, parent);
}

std::optional<Element> Element::PreviousSibling() const {
    const std::uint32_t prev = doc_->elements[index_].prev;
    if (prev == kNone) return std::nullopt;
    return Element(doc_, prev);
}

std::optional<Element> Element::NextSibling() const {
    const std::uint32_t next = doc_->elements[index_].next;
    if (next == kNone) return std::nullopt;
    return Element(doc_, next);
}

std::vector<Element> Element::Children() const {
    std::vector<Element> out;
    const ElementInfo& e = doc_->elements[index_];
    if (index_ + 1 >= e.end) return out;
    for (std::uint32_t i = index_ + 1; i != kNone; i = doc_->elements[i].next) out.push_back(Element(doc_, i));
    return out;
}

}  // namespace platform::html
