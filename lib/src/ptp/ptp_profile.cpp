// Reading profile layers from TOML text (hostile: every key is checked for its type, an invalid
// entry rejects the file), matching them to a camera and merging them. Pure functions.
#include "ptp/ptp_profile.h"

#include <algorithm>
#include <cmath>

// toml++ is built header-only, with errors reported through parse_result instead of exceptions and
// with formatters off, so the parse below is checked and never caught.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace zq {

// The index is a PtpNameTable value, so this order must follow the enum's; each layer reads a name
// table from the array under its key here.
const std::array<const char*, PTP_NAME_TABLES> ptpNameTableKeys = {
    "response",    "objectFormat",   "objectProperty",   "dataType",         "formFlag",       "associationType",
    "storageType", "filesystemType", "accessCapability", "protectionStatus", "functionalMode",
};

namespace {

// A finite float without a fraction, within the range where converting it is defined.
std::optional<int64_t> wholeFloat(const toml::node& n)
{
    // Only reached after is_floating_point succeeded, so the cast pointer is non-null here.
    const double d = n.as_floating_point()->get();
    // The bounds sit just inside int64_t's range (about ±9.22e18), because converting an
    // out-of-range double is undefined; 3.0 gives 3, while 3.5, infinity and NaN give none.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
        return static_cast<int64_t>(d);
    return std::nullopt;
}

// Integers unchanged; whole finite floats as integers; booleans as 0 or 1; anything else 0.
int64_t numberOf(const toml::node* n)
{
    if (!n)
        return 0;
    if (const auto* i = n->as_integer())
        return i->get();
    if (n->is_floating_point())
        return wholeFloat(*n).value_or(0);
    if (const auto* b = n->as_boolean())
        return b->get() ? 1 : 0;
    return 0;
}

// Like a number, but anything that is no number at all (or a float with a fraction) is no code.
std::optional<uint16_t> codeOf(const toml::node* n)
{
    if (!n)
        return std::nullopt;
    std::optional<int64_t> v;
    if (const auto* i = n->as_integer())
        v = i->get();
    else if (n->is_floating_point())
        v = wholeFloat(*n);
    else if (const auto* b = n->as_boolean())
        v = b->get() ? 1 : 0;
    // Strings, arrays, tables and floats with a fraction leave v empty, so such an entry has no
    // code; true becomes code 1 and false code 0.
    if (!v)
        return std::nullopt;
    return static_cast<uint16_t>(*v);
}

// Booleans count as given and integers as non-zero; floats, strings and a missing key take the
// fallback.
bool flagOf(const toml::node* n, bool fallback)
{
    if (n) {
        if (const auto* b = n->as_boolean())
            return b->get();
        if (const auto* i = n->as_integer())
            return i->get() != 0;
    }
    return fallback;
}

// A missing key or a non-string gives an empty String, the same result as an absent entry.
String textOf(const toml::node* n, PtpStringPool& pool)
{
    if (n)
        if (const auto* s = n->as_string())
            return pool.intern(s->get());
    return String();
}

// Non-string elements become empty Strings rather than being dropped, so the list keeps the
// array's length and positions.
std::vector<String> textsOf(const toml::node* n, PtpStringPool& pool)
{
    std::vector<String> out;
    if (const toml::array* a = n ? n->as_array() : nullptr)
        for (const toml::node& e : *a)
            out.push_back(textOf(&e, pool));
    return out;
}

// Calls `read` for every table element of the array under `key`; false as soon as one fails.
template <typename Fn> bool forEachTable(const toml::table& root, const char* key, Fn&& read)
{
    // A missing key or a value that is not an array counts as success with nothing read; elements
    // that are not tables are skipped, not rejected.
    const toml::array* a = root.get_as<toml::array>(key);
    if (!a)
        return true;
    for (const toml::node& e : *a)
        if (const toml::table* t = e.as_table())
            if (!read(*t))
                return false;
    return true;
}

bool isSignedDataType(uint16_t dataType)
{
    return dataType == PTP_DT_INT8 || dataType == PTP_DT_INT16 || dataType == PTP_DT_INT32 || dataType == PTP_DT_INT64;
}

// The node is read under the property's DataType: STR as interned text, the four signed types as
// int64_t, every other type as uint64_t from the same number.
PtpValue valueOf(const toml::node* n, uint16_t dataType, PtpStringPool& pool)
{
    PtpValue v;
    v.dataType = dataType;
    if (dataType == PTP_DT_STR)
        v.data = textOf(n, pool);
    else if (isSignedDataType(dataType))
        v.data = numberOf(n);
    else
        v.data = static_cast<uint64_t>(numberOf(n));
    return v;
}

std::optional<PtpOperationDef> readOperation(const toml::table& t, PtpStringPool& pool)
{
    const auto code = codeOf(t.get("code"));
    if (!code)
        return std::nullopt;
    PtpOperationDef op;
    op.code = *code;
    op.name = textOf(t.get("name"), pool);
    // commandParams is taken only as exactly two numbers; any other shape leaves both at zero
    // without rejecting the operation.
    if (const toml::array* a = t.get_as<toml::array>("commandParams"); a && a->size() == 2) {
        const toml::node& first = *a->get(0);
        const toml::node& second = *a->get(1);
        auto isNumber = [](const toml::node& n) { return n.is_integer() || n.is_floating_point(); };
        if (isNumber(first) && isNumber(second))
            op.commandParams = {static_cast<uint8_t>(numberOf(&first)), static_cast<uint8_t>(numberOf(&second))};
    }
    op.paramNames = textsOf(t.get("paramNames"), pool);
    // A dataPhase that is not a string is ignored and stays None; only a string outside none, in
    // and out rejects the operation.
    if (const auto* phase = t.get_as<std::string>("dataPhase")) {
        const std::string& p = phase->get();
        if (p == "none")
            op.dataPhase = PtpDataPhase::None;
        else if (p == "in")
            op.dataPhase = PtpDataPhase::In;
        else if (p == "out")
            op.dataPhase = PtpDataPhase::Out;
        else
            return std::nullopt;
    }
    op.responseParams = static_cast<uint8_t>(numberOf(t.get("responseParams")));
    op.responseParamNames = textsOf(t.get("responseParamNames"), pool);
    // An operation needs a session unless its entry says otherwise.
    op.requiresSession = flagOf(t.get("requiresSession"), true);
    return op;
}

std::optional<PtpPropertyDef> readProperty(const toml::table& t, PtpStringPool& pool)
{
    const auto code = codeOf(t.get("code"));
    if (!code)
        return std::nullopt;
    PtpPropertyDef prop;
    prop.code = *code;
    prop.name = textOf(t.get("name"), pool);
    prop.dataType = static_cast<uint16_t>(numberOf(t.get("dataType")));
    prop.writable = flagOf(t.get("writable"), false);
    // Each value entry returns true, so a malformed value table never rejects the property; its
    // value is typed by the dataType read just above, which is why that read comes first.
    forEachTable(t, "values", [&](const toml::table& v) {
        PtpPropertyValueDef def;
        def.value = valueOf(v.get("value"), prop.dataType, pool);
        def.label = textOf(v.get("label"), pool);
        def.format = textOf(v.get("format"), pool);
        def.size = textOf(v.get("size"), pool);
        def.storageMode = textOf(v.get("storageMode"), pool);
        def.compression = textOf(v.get("compression"), pool);
        def.preferred = flagOf(v.get("preferred"), false);
        prop.values.push_back(std::move(def));
        return true;
    });
    return prop;
}

template <typename Map, typename Entry> void replaceOrAdd(Map& map, const Entry& entry)
{
    // A later entry with the same code replaces the earlier one whole, including fields the later
    // entry left at their defaults.
    map.insert_or_assign(entry.code, entry);
}

} // namespace

bool PtpProfile::hasTrait(std::string_view trait) const
{
    for (const String& t : traits)
        if (t.view() == trait)
            return true;
    return false;
}

const PtpPropertyDef* PtpProfile::findProperty(uint16_t code) const
{
    auto it = property.find(code);
    return it == property.end() ? nullptr : &it->second;
}

String PtpProfile::name(PtpNameTable table, uint16_t code) const
{
    // An index at or past PTP_NAME_TABLES gives an empty name instead of reading outside the
    // array.
    if (table >= PTP_NAME_TABLES)
        return String();
    auto it = names[table].find(code);
    return it == names[table].end() ? String() : it->second;
}

String PtpStringPool::intern(std::string_view text)
{
    // Empty text is never stored; every empty request yields a default String.
    if (text.empty())
        return String();
    auto it = m_texts.find(text);
    if (it != m_texts.end())
        return it->second;
    String s(text);
    // The key views the text of the String stored as the map's value, so later lookups compare
    // against the pooled copy and not the caller's buffer.
    m_texts.emplace(s.view(), s);
    return s;
}

std::optional<PtpProfileLayer> readPtpProfileLayer(std::string_view text, PtpStringPool& pool)
{
    // toml++ 3.3 reaches an unreachable branch while classifying some code points past ASCII, so
    // such text never reaches it: profile files are ASCII, other letters written as \u escapes.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return std::nullopt;
    // With exceptions off, a syntax error shows up as a false parse_result instead of a throw.
    toml::parse_result parsed = toml::parse(text);
    if (!parsed)
        return std::nullopt;
    const toml::table& root = parsed.table();
    PtpProfileLayer layer;
    layer.name = textOf(root.get("name"), pool);
    layer.extends = textOf(root.get("extends"), pool);
    if (const toml::table* match = root.get_as<toml::table>("match")) {
        // Missing or non-numeric keys give 0, which scorePtpProfileLayer treats as no constraint.
        layer.vendorExtensionId = static_cast<uint32_t>(numberOf(match->get("vendorExtensionId")));
        layer.vendorExtensionVersion = static_cast<uint16_t>(numberOf(match->get("vendorExtensionVersion")));
        layer.models = textsOf(match->get("models"), pool);
    }
    layer.traits = textsOf(root.get("traits"), pool);
    layer.sensorWidth = static_cast<int32_t>(numberOf(root.get("sensorWidth")));
    layer.sensorHeight = static_cast<int32_t>(numberOf(root.get("sensorHeight")));

    // Sections are read in a fixed order (operations, properties, events, then name tables) and
    // each && stops at the first invalid entry; the partly filled layer is then dropped whole.
    bool valid = forEachTable(root, "operation", [&](const toml::table& t) {
        auto op = readOperation(t, pool);
        if (op)
            layer.operation.push_back(std::move(*op));
        return op.has_value();
    });
    valid = valid && forEachTable(root, "property", [&](const toml::table& t) {
                auto prop = readProperty(t, pool);
                if (prop)
                    layer.property.push_back(std::move(*prop));
                return prop.has_value();
            });
    valid =
        valid && forEachTable(root, "event", [&](const toml::table& t) {
            const auto code = codeOf(t.get("code"));
            if (code)
                layer.event.push_back(PtpEventDef{*code, textOf(t.get("name"), pool), textsOf(t.get("params"), pool)});
            return code.has_value();
        });
    // The loop condition also stops at the first name table with an invalid entry.
    for (size_t table = 0; valid && table < PTP_NAME_TABLES; ++table) {
        valid = forEachTable(root, ptpNameTableKeys[table], [&](const toml::table& t) {
            const auto code = codeOf(t.get("code"));
            if (code)
                layer.names[table].push_back(PtpNameDef{*code, textOf(t.get("name"), pool)});
            return code.has_value();
        });
    }
    if (!valid)
        return std::nullopt;
    return layer;
}

bool matchPtpModelPattern(std::string_view model, std::string_view pattern)
{
    // A greedy match that remembers only the last star: on a mismatch the star absorbs one more
    // model byte and matching resumes after it. For model ABC and pattern A*C: A matches, the star
    // records m=1, C fails against B, the star takes B, then C matches and the pattern is used up.
    size_t m = 0, p = 0;
    size_t starP = std::string_view::npos, starM = 0;
    while (m < model.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starM = m;
        } else if (p < pattern.size() && pattern[p] == model[m]) {
            ++p;
            ++m;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            m = ++starM;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest, so the pattern EOS* accepts the model EOS.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::optional<uint32_t> scorePtpProfileLayer(const PtpProfileLayer& layer, const PtpDeviceInfo& info)
{
    // A vendor extension ID of 0 in the layer places no constraint on the vendor.
    if (layer.vendorExtensionId != 0 && layer.vendorExtensionId != info.vendorExtensionId)
        return std::nullopt;
    // A layer that names neither a vendor extension nor any model applies to no camera.
    if (layer.vendorExtensionId == 0 && layer.models.empty())
        return std::nullopt;
    if (layer.vendorExtensionVersion != 0 && layer.vendorExtensionVersion != info.vendorExtensionVersion)
        return std::nullopt;
    uint64_t literal = 0;
    if (!layer.models.empty()) {
        bool any = false;
        for (const String& pattern : layer.models) {
            if (!matchPtpModelPattern(info.model.view(), pattern.view()))
                continue;
            any = true;
            const std::string_view p = pattern.view();
            const auto stars = std::count(p.begin(), p.end(), '*');
            // The most literal bytes among the matching patterns is kept: the pattern EOS R*
            // counts 5.
            literal = std::max<uint64_t>(literal, pattern.size() - static_cast<size_t>(stars));
        }
        if (!any)
            return std::nullopt;
    }
    // A model pattern of 500 million literal bytes cannot come from a file we read whole.
    const uint64_t score =
        8 * literal + (layer.models.empty() ? 0 : 4) + (layer.vendorExtensionVersion != 0 ? 2 : 0) + 1;
    // Each literal byte weighs 8, more than the model, version and base bonuses together (4+2+1),
    // so more literal bytes always outscore them; EOS R* with a version gives 8*5+4+2+1 = 47, a
    // vendor-only layer gives 1.
    return static_cast<uint32_t>(std::min<uint64_t>(score, UINT32_MAX));
}

const PtpProfileLayer* matchPtpProfileLayer(const std::vector<PtpProfileLayer>& vendorLayers, const PtpDeviceInfo& info)
{
    const PtpProfileLayer* best = nullptr;
    uint32_t bestScore = 0;
    for (const PtpProfileLayer& layer : vendorLayers) {
        const auto score = scorePtpProfileLayer(layer, info);
        // The strict > keeps the first of equally scored layers.
        if (score && (!best || *score > bestScore)) {
            best = &layer;
            bestScore = *score;
        }
    }
    return best;
}

void mergePtpProfileLayer(PtpProfile& profile, const PtpProfileLayer& layer)
{
    for (const PtpOperationDef& op : layer.operation)
        replaceOrAdd(profile.operation, op);
    for (const PtpPropertyDef& prop : layer.property)
        replaceOrAdd(profile.property, prop);
    for (const PtpEventDef& ev : layer.event)
        replaceOrAdd(profile.event, ev);
    for (size_t table = 0; table < PTP_NAME_TABLES; ++table)
        for (const PtpNameDef& n : layer.names[table])
            profile.names[table].insert_or_assign(n.code, n.name);
    // Traits accumulate across layers without duplicates, in the order first seen.
    for (const String& trait : layer.traits)
        if (!profile.hasTrait(trait.view()))
            profile.traits.push_back(trait);
    // Sensor size is taken only as a pair with both sides non-zero, so a layer cannot change one
    // side alone.
    if (layer.sensorWidth != 0 && layer.sensorHeight != 0) {
        profile.sensorWidth = layer.sensorWidth;
        profile.sensorHeight = layer.sensorHeight;
    }
}

PtpProfile buildPtpProfile(const PtpProfileLayer& standard, const std::vector<PtpProfileLayer>& vendorLayers,
                           const PtpDeviceInfo& info)
{
    PtpProfile profile;
    // The standard layer goes in first so every vendor layer can override it.
    mergePtpProfileLayer(profile, standard);
    const PtpProfileLayer* best = matchPtpProfileLayer(vendorLayers, info);
    if (!best)
        return profile;
    std::vector<const PtpProfileLayer*> chain = {best};
    // A parent is found by name, the first layer with that name winning; the limit ends a layer
    // that extends itself, or any cycle, after 8 layers.
    while (chain.size() < PTP_PROFILE_CHAIN_LIMIT && !chain.back()->extends.empty()) {
        const PtpProfileLayer* parent = nullptr;
        for (const PtpProfileLayer& layer : vendorLayers) {
            if (layer.name == chain.back()->extends) {
                parent = &layer;
                break;
            }
        }
        // An unknown parent name ends the chain; the layers found so far are still merged.
        if (!parent)
            break;
        chain.push_back(parent);
    }
    // Merged from the farthest ancestor down to the matched layer, so nearer layers override their
    // parents.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        mergePtpProfileLayer(profile, **it);
    return profile;
}

} // namespace zq
