/*
 * Keeps the setting variables in one linked list and gives them checked, typed values.
 * Constructors link the variables in; ConfigRegistry::Create later walks the list to set names and
 * defaults, and the registry's destructor walks it again to clear them. Setters test the value
 * first, then store it and run the change delegate last. Their messages are string constants, so a
 * caller never frees them.
 */
#include "Core/ConfigVar.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "Core/StringBuffer.h"

namespace {

constexpr const char* kOutOfRange = "value out of range";
constexpr const char* kExpectedInteger = "expected an integer";
constexpr const char* kExpectedNumber = "expected a number";
constexpr const char* kExpectedText = "expected a name or a quoted text";

}  // namespace

// ---------------------------------------------------------------------------------------
// ConfigVar

ConfigVar::ConfigVar(const char* name, u32 flags) : m_name(name), m_flags(flags) {
    // Appending at the tail makes list order the order of construction. The name is kept as a
    // pointer, so its text must outlive the variable.
    m_prev = s_tail;
    if (s_tail)
        s_tail->m_next = this;
    else
        s_head = this;
    s_tail = this;
    ++s_count;
}

ConfigVar::~ConfigVar() {
    // Joins the neighbours, or moves the list ends when the variable has none on that side.
    // Removing the last variable leaves both ends null.
    if (m_prev)
        m_prev->m_next = m_next;
    else if (s_head == this)
        s_head = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    else if (s_tail == this)
        s_tail = m_prev;
    --s_count;
}

const char* ConfigVar::SetInteger(bool, u64) { return kExpectedText; }
const char* ConfigVar::SetFloat(double) { return kExpectedText; }
const char* ConfigVar::SetText(const StringView&) { return kExpectedText; }
bool ConfigVar::FormatItem(StringBuffer&, u32) const { return false; }

void ConfigVar::Init() { m_nameString = String::FromCString(m_name); }

void ConfigVar::Clear() {
    m_nameString.Clear();
    m_onChange = ChangeDelegate();
}

ConfigVar* ConfigVar::Find(const StringView& name) {
    for (ConfigVar* v = s_head; v; v = v->m_next) {
        // Compares the C string, not the name String, so a search also works before Create has
        // run.
        if (StringView(v->m_name).Equals(name))
            return v;
    }
    return nullptr;
}

void ConfigVar::ListVisible(Array<ConfigVar*>& out) {
    out.Resize(0);
    for (ConfigVar* v = s_head; v; v = v->m_next) {
        if (!(v->m_flags & kFlagHidden))
            out.PushBack(v);
    }
}

void ConfigVar::ListByPrefix(Array<ConfigVar*>& out, const String& prefix) {
    // Emptied before the prefix test, so an empty prefix gives an empty list and not the old
    // contents.
    out.Resize(0);
    if (prefix.IsEmpty())
        return;
    for (ConfigVar* v = s_head; v; v = v->m_next) {
        if (!(v->m_flags & kFlagHidden) && StringView(v->m_name).StartsWith(StringView(prefix)))
            out.PushBack(v);
    }
}

// ---------------------------------------------------------------------------------------
// IntConfigVar

const char* IntConfigVar::SetInteger(bool negative, u64 magnitude) {
    // 2^31 is let through because it is the magnitude of INT32_MIN. The test also keeps the
    // conversion to i64 in range. A positive 2147483648 passes here but fails against m_max, which
    // is at most INT32_MAX.
    if (magnitude > u64(INT32_MAX) + 1)
        return kOutOfRange;
    i64 value = negative ? -i64(magnitude) : i64(magnitude);
    if (value < m_min || value > m_max)
        return kOutOfRange;
    // Stored before the delegate runs, so that the delegate reads the new value.
    m_value = i32(value);
    NotifyChanged();
    return nullptr;
}

const char* IntConfigVar::SetFloat(double) { return kExpectedInteger; }
const char* IntConfigVar::SetText(const StringView&) { return kExpectedInteger; }

bool IntConfigVar::FormatItem(StringBuffer& out, u32 which) const {
    out.AppendFormat("%d", which == 0 ? m_value : m_default);
    return true;
}

// ---------------------------------------------------------------------------------------
// FloatConfigVar

const char* FloatConfigVar::SetInteger(bool negative, u64 magnitude) {
    // Large integers are rounded on the way to f32: 16777217 is stored as 16777216.
    double value = double(magnitude);
    return SetFloat(negative ? -value : value);
}

const char* FloatConfigVar::SetFloat(double value) {
    // Also refuses NaN.
    if (!(fabs(value) <= double(FLT_MAX)))
        return kOutOfRange;
    // The range test was made on the double, since converting one too large for f32 is undefined.
    m_value = f32(value);
    NotifyChanged();
    return nullptr;
}

const char* FloatConfigVar::SetText(const StringView&) { return kExpectedNumber; }

bool FloatConfigVar::FormatItem(StringBuffer& out, u32 which) const {
    out.AppendFormat("%g", double(which == 0 ? m_value : m_default));
    return true;
}

// ---------------------------------------------------------------------------------------
// StringConfigVar

const char* StringConfigVar::SetInteger(bool, u64) { return kExpectedText; }
const char* StringConfigVar::SetFloat(double) { return kExpectedText; }

const char* StringConfigVar::SetText(const StringView& text) {
    m_value = String::FromView(text);
    NotifyChanged();
    return nullptr;
}

bool StringConfigVar::FormatItem(StringBuffer& out, u32 which) const {
    // The default is a plain C string, so a temporary String is built for it to be escaped like
    // the value.
    String text = which == 0 ? m_value : String::FromCString(m_default);
    out.Append("\"");
    out.AppendString(text.Escape());
    out.Append("\"");
    return true;
}

// ---------------------------------------------------------------------------------------
// ConfigRegistry

ConfigRegistry::~ConfigRegistry() {
    // Walks the global list and not m_variables, so variables constructed after Create are cleared
    // too.
    for (ConfigVar* v = ConfigVar::First(); v; v = v->Next())
        v->Clear();
}

void ConfigRegistry::Create() {
    // A second call changes nothing, so values set since the first are not put back to their
    // defaults.
    if (s_registry)
        return;
    ConfigRegistry* registry = new ConfigRegistry;
    registry->m_variables.Reserve(i32(ConfigVar::Count()));
    for (ConfigVar* v = ConfigVar::First(); v; v = v->Next()) {
        // Sets the default without running the change delegate, unlike ResetToDefault.
        v->Init();
        registry->m_variables.PushBack(v);
    }
    // Set last: Get returns null until every variable has its name and default.
    s_registry = registry;
}

void ConfigRegistry::Destroy() {
    // Deleting null does nothing, so a repeated call is harmless, and Create can build a new
    // registry afterwards.
    delete s_registry;
    s_registry = nullptr;
}
