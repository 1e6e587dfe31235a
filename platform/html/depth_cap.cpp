// The cap is a hook that runs before the tree builder sees each token. It closes elements the way
// an end tag would for what matters to later steps: the element leaves the stack of open
// elements and the list of active formatting elements (else the next text would rebuild it), and
// an applet, marquee or object clears the list up to its marker.
#include "platform/html/detail/depth_cap.hpp"

#include <myhtml/callback.h>
#include <myhtml/token.h>
#include <myhtml/tree.h>

namespace platform::html {

namespace {

bool IsStartTag(const myhtml_token_node_t* token) {
    return (token->type & MyHTML_TOKEN_TYPE_CLOSE) == 0 && token->tag_id >= MyHTML_TAG_A &&
           token->tag_id != MyHTML_TAG__END_OF_FILE;
}

// Removes node from the active formatting elements after the last marker, where an open
// formatting element sits.
void ForgetFormatting(myhtml_tree_t* tree, myhtml_tree_node_t* node) {
    myhtml_tree_list_t* list = tree->active_formatting;
    for (size_t i = list->length; i > 0; --i) {
        myhtml_tree_node_t* entry = list->list[i - 1];
        if (myhtml_tree_active_formatting_is_marker(tree, entry)) return;
        if (entry == node) {
            myhtml_tree_active_formatting_remove_by_index(tree, i - 1);
            return;
        }
    }
}

// OwnsAMode tells the elements whose closing would need an insertion mode of their own
// restored: the bulk closing below stops at them.
bool OwnsAMode(const myhtml_tree_node_t* node) {
    if (myhtml_node_namespace(const_cast<myhtml_tree_node_t*>(node)) != MyHTML_NAMESPACE_HTML) return false;
    switch (myhtml_node_tag_id(const_cast<myhtml_tree_node_t*>(node))) {
        case MyHTML_TAG_TEMPLATE:
        case MyHTML_TAG_TABLE:
        case MyHTML_TAG_TBODY:
        case MyHTML_TAG_THEAD:
        case MyHTML_TAG_TFOOT:
        case MyHTML_TAG_TR:
        case MyHTML_TAG_TD:
        case MyHTML_TAG_TH:
        case MyHTML_TAG_CAPTION:
        case MyHTML_TAG_COLGROUP:
        case MyHTML_TAG_SELECT:
        case MyHTML_TAG_FRAMESET:
            return true;
        default:
            return false;
    }
}

void Close(myhtml_tree_t* tree) {
    myhtml_tree_node_t* node = myhtml_tree_current_node(tree);
    myhtml_tree_open_elements_pop(tree);
    const myhtml_tag_id_t tag = myhtml_node_tag_id(node);
    if (myhtml_node_namespace(node) == MyHTML_NAMESPACE_HTML &&
        (tag == MyHTML_TAG_APPLET || tag == MyHTML_TAG_MARQUEE || tag == MyHTML_TAG_OBJECT)) {
        myhtml_tree_active_formatting_up_to_last_marker(tree);
    } else {
        ForgetFormatting(tree, node);
    }
}

// Drop makes the start tag an empty comment: a leaf, which no step of tree building walks.
void Drop(myhtml_token_node_t* token) {
    token->tag_id = MyHTML_TAG__COMMENT;
    token->attr_first = nullptr;
    token->attr_last = nullptr;
    token->str.length = 0;
}

void* BeforeToken(myhtml_tree_t* tree, myhtml_token_node_t* token, void* ctx) {
    if (!IsStartTag(token)) return ctx;
    auto* guard = static_cast<TreeGuard*>(ctx);
    if (++guard->startTags > guard->maxElements) {
        Drop(token);
        return ctx;
    }
    if (tree->open_elements->length < kMaxOpenElements) return ctx;
    if (tree->insert_mode == MyHTML_INSERTION_MODE_IN_BODY) {
        // Close half the stack at once rather than only the current element: closing one would
        // make every later element a sibling of the one before, so whatever follows a deep nest
        // (a list of cards, say) would lose all its structure; with half the depth free again it
        // nests as written until it reaches the cap itself. The bulk stops at an element that
        // owns an insertion mode, which only the current element is closed past, as before.
        Close(tree);
        while (tree->open_elements->length > kMaxOpenElements / 2 && !OwnsAMode(myhtml_tree_current_node(tree))) {
            Close(tree);
        }
        return ctx;
    }
    // Any other mode: close what needs no mode restored, else drop the tag.
    while (tree->open_elements->length > kMaxOpenElements / 2 && !OwnsAMode(myhtml_tree_current_node(tree))) {
        Close(tree);
    }
    if (tree->open_elements->length >= kMaxOpenElements) Drop(token);
    return ctx;
}

}  // namespace

void CapOpenElementDepth(myhtml_tree_t* tree, TreeGuard* guard) {
    myhtml_callback_before_token_done_set(tree, BeforeToken, guard);
}

}  // namespace platform::html
