// The split tree's JSON form: internally tagged by "type", which may stand anywhere in the object.
// Like the session records, a tree may also come as an array: the tag, then the variant's fields.
#include <functional>

#include <fmt/format.h>

#include "kessa/core/pane.hpp"

namespace kessa::core {
using base::Uuid;
using base::json::DecodeError;
using base::json::OrderedJson;
using base::json::Value;

namespace {

// The order must match the values of Orientation, since to_string indexes this table by the enum
// and decode casts the index back.
constexpr std::string_view kOrientationNames[] = {"horizontal", "vertical"};
// "leaf" must stay at index 0, which the tree's decode tests for.
constexpr std::string_view kVariantNames[] = {"leaf", "split"};
constexpr std::string_view kTreeExpected = "internally tagged enum SplitTree";

// The std::function hides each field's type, so that fields of different types fit in one list.
// For the array form the key is not used and the place in the list decides.
struct Field {
    std::string_view key;
    std::function<void(const Value&)> read;
};

// The returned Field refers to `out`, which therefore has to live until read_fields is done.
template <class T>
Field field(std::string_view key, T& out) {
    return {key, [&out](const Value& v) { decode(v, out); }};
}

// Reads a variant's fields from the tagged object (the tag is skipped as an unknown key) or from
// the array elements after the tag.
void read_fields(const Value& v, std::string_view variant, std::initializer_list<Field> fields) {
    if (v.is_object()) {
        base::json::RecordReader reader(variant);
        for (const Field& f : fields) reader.custom(f.key, true, f.read);
        reader.read_object(v, fmt::format("struct variant {}", variant));
        return;
    }
    const auto& items = v.items();
    // Leaves out the tag. This cannot wrap below zero because decode calls tag_of first, and that
    // rejects an empty array.
    const std::size_t given = items.size() - 1;
    const std::string expected = fmt::format("struct variant {} with {} elements", variant, fields.size());
    std::size_t i = 0;
    for (const Field& f : fields) {
        // Lengths are reported without the tag: ["split", "horizontal", 0.5] has 2 of 4 elements
        // and fails here with i = 2.
        if (i >= given) base::json::fail_invalid_length(v, i, expected);
        f.read(items[++i]);
    }
    if (given > fields.size()) base::json::fail_invalid_length(v, given, expected);
}

// Finds the tag before any other field is decoded, as it decides which fields to expect. The
// object scan goes on after a match so that a second "type" is caught, whatever its value.
const Value& tag_of(const Value& v) {
    if (v.is_array()) {
        if (v.items().empty()) base::json::fail_invalid_length(v, 0, kTreeExpected);
        return v.items().front();
    }
    if (!v.is_object()) base::json::fail_invalid_type(v, kTreeExpected);
    const Value* tag = nullptr;
    for (const auto& m : v.members()) {
        if (m.key != "type") continue;
        if (tag) throw DecodeError("duplicate field `type`", m.key_offset);
        tag = &m.value;
    }
    if (!tag) throw DecodeError("missing field `type`", v.end_offset());
    return *tag;
}

OrderedJson ids_json(const std::vector<Uuid>& ids) {
    OrderedJson a = OrderedJson::array();
    for (const auto& id : ids) a.push_back(id.to_string());
    return a;
}

}  // namespace

std::string_view to_string(Orientation orientation) { return kOrientationNames[static_cast<int>(orientation)]; }

void decode(const Value& v, Orientation& out) {
    out = static_cast<Orientation>(base::json::decode_variant(v, kOrientationNames));
}

// Writes the object form only, going down into both subtrees of a split. After the tag, the keys
// come in the same order as the elements of the array form.
OrderedJson to_json(const SplitTree& tree) {
    OrderedJson o;
    if (const auto* l = tree.leaf()) {
        o["type"] = "leaf";
        o["pane_id"] = l->pane_id.to_string();
        o["panel_ids"] = ids_json(l->panel_ids);
        o["selected_panel"] = l->selected_panel.to_string();
    } else {
        const auto& s = *tree.split_node();
        o["type"] = "split";
        o["orientation"] = to_string(s.orientation);
        o["divider_position"] = s.divider_position;
        o["first"] = to_json(*s.first);
        o["second"] = to_json(*s.second);
    }
    return o;
}

// Reads into locals and assigns `out` last, so a DecodeError on the way leaves the caller's tree
// untouched. The subtrees of a split come back through this function, and each may use the object
// or the array form on its own.
void decode(const Value& v, SplitTree& out) {
    if (base::json::decode_variant(tag_of(v), kVariantNames) == 0) {
        SplitTree::Leaf leaf;
        read_fields(v, "SplitTree::Leaf",
                    {field("pane_id", leaf.pane_id), field("panel_ids", leaf.panel_ids),
                     field("selected_panel", leaf.selected_panel)});
        out = std::move(leaf);
        return;
    }
    Orientation orientation{};
    double divider = 0;
    SplitTree first, second;
    read_fields(v, "SplitTree::Split",
                {field("orientation", orientation), field("divider_position", divider), field("first", first),
                 field("second", second)});
    out = SplitTree::Split(orientation, divider, std::move(first), std::move(second));
}

}  // namespace kessa::core
