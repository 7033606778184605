#pragma once

#include "Core/Array.h"
#include "Core/Delegate.h"
#include "Core/String.h"
#include "Core/Types.h"

class StringBuffer;

// The largest window width or height a display holds: the bound of the window-size
// variables.
constexpr i32 kMaxWindowExtent = 16384;

// A named, typed setting with a default. Variables are static objects in the source file
// of the module that owns them; each registers itself in one global list while static
// objects are constructed. Core start-up (ConfigRegistry::Create) gives every variable
// its name String and its default value, Core shut-down (ConfigRegistry::Destroy) clears
// them so that no String outlives the heap. Values are read directly after start-up;
// registration, loading and saving happen on one thread.
//
// A value is set from configuration text through SetInteger, SetFloat or SetText: each
// returns null when the variable took the value, or a static message ("value out of
// range", "expected ...") with the value left unchanged. An integer variable refuses
// values outside its declared range, a float variable values that are not finite floats.
// The change delegate runs after every accepted value and every ResetToDefault.
//
// The configuration file (reading assignments with the tokenizer, writing "name = value"
// lines to streams) is the Text library's ConfigFile.
class ConfigVar {
public:
    // Flag bits. The listing operations skip hidden variables; Write and SaveFile select
    // variables by a mask of flags.
    static constexpr u32 kFlagHidden = 4;

    using ChangeDelegate = Delegate<void(ConfigVar&)>;

    ConfigVar(const char* name, u32 flags);
    virtual ~ConfigVar();
    ConfigVar(const ConfigVar&) = delete;
    ConfigVar& operator=(const ConfigVar&) = delete;

    u32 GetFlags() const { return m_flags; }
    const char* GetName() const { return m_name; }
    // Empty before Core start-up and after shut-down.
    const String& GetNameString() const { return m_nameString; }
    void SetChangeDelegate(const ChangeDelegate& onChange) { m_onChange = onChange; }

    virtual void ResetToDefault() {}
    // The base takes no value.
    virtual const char* SetInteger(bool negative, u64 magnitude);
    virtual const char* SetFloat(double value);
    virtual const char* SetText(const StringView& text);
    // The value (which 0) or the default (otherwise) as written in a configuration file;
    // the base writes nothing and returns false.
    virtual bool FormatItem(StringBuffer& out, u32 which) const;
    // Core start-up: the name String; the kinds also set the value to the default.
    virtual void Init();
    // Core shut-down: the name String released, the change delegate emptied; the kinds
    // also zero the value.
    virtual void Clear();

    // The first variable in list order with that name, or null.
    static ConfigVar* Find(const StringView& name);
    // The variables without kFlagHidden in list order (replacing out's contents); the
    // second form only those whose names start with the prefix (none for an empty one).
    static void ListVisible(Array<ConfigVar*>& out);
    static void ListByPrefix(Array<ConfigVar*>& out, const String& prefix);
    static ConfigVar* First() { return s_head; }
    ConfigVar* Next() const { return m_next; }
    static u32 Count() { return s_count; }

protected:
    void NotifyChanged() { m_onChange(*this); }

    ChangeDelegate m_onChange;

private:
    ConfigVar* m_prev = nullptr;
    ConfigVar* m_next = nullptr;
    const char* m_name;
    String m_nameString;
    u32 m_flags;

    // Zero before any static constructor runs.
    static inline ConfigVar* s_head = nullptr;
    static inline ConfigVar* s_tail = nullptr;
    static inline u32 s_count = 0;
};

// The value and default that every kind keeps: the value is the default after Core
// start-up and after ResetToDefault, and Value() after shut-down. Value(default) converts
// the stored default (a String from a C string, the number itself otherwise).
template <class Value, class Default = Value>
class DefaultedConfigVar : public ConfigVar {
public:
    void ResetToDefault() override {
        m_value = Value(m_default);
        NotifyChanged();
    }
    void Init() override {
        ConfigVar::Init();
        m_value = Value(m_default);
    }
    void Clear() override {
        m_value = Value();
        ConfigVar::Clear();
    }

protected:
    DefaultedConfigVar(const char* name, u32 flags, Default defaultValue)
        : ConfigVar(name, flags), m_default(defaultValue) {}

    Value m_value = Value();
    Default m_default;
};

class IntConfigVar : public DefaultedConfigVar<i32> {
public:
    IntConfigVar(const char* name, i32 defaultValue, u32 flags = 0, i32 minValue = INT32_MIN, i32 maxValue = INT32_MAX)
        : DefaultedConfigVar(name, flags, defaultValue), m_min(minValue), m_max(maxValue) {}

    i32 GetValue() const { return m_value; }

    const char* SetInteger(bool negative, u64 magnitude) override;
    const char* SetFloat(double value) override;
    const char* SetText(const StringView& text) override;
    bool FormatItem(StringBuffer& out, u32 which) const override;

private:
    i32 m_min;
    i32 m_max;
};

class FloatConfigVar : public DefaultedConfigVar<f32> {
public:
    FloatConfigVar(const char* name, f32 defaultValue, u32 flags = 0) : DefaultedConfigVar(name, flags, defaultValue) {}

    f32 GetValue() const { return m_value; }

    const char* SetInteger(bool negative, u64 magnitude) override;
    const char* SetFloat(double value) override;
    const char* SetText(const StringView& text) override;
    bool FormatItem(StringBuffer& out, u32 which) const override;
};

class StringConfigVar : public DefaultedConfigVar<String, const char*> {
public:
    StringConfigVar(const char* name, const char* defaultValue, u32 flags = 0)
        : DefaultedConfigVar(name, flags, defaultValue ? defaultValue : "") {}

    const String& GetValue() const { return m_value; }

    const char* SetInteger(bool negative, u64 magnitude) override;
    const char* SetFloat(double value) override;
    const char* SetText(const StringView& text) override;
    bool FormatItem(StringBuffer& out, u32 which) const override;
};

// The frozen list of variables between Core start-up and shut-down, in list order.
class ConfigRegistry {
public:
    virtual ~ConfigRegistry();

    // Core start-up: the registry with every variable initialised to its default.
    static void Create();
    // Core shut-down: every variable of the global list cleared.
    static void Destroy();
    static ConfigRegistry* Get() { return s_registry; }

    const Array<ConfigVar*>& GetVariables() const { return m_variables; }

private:
    Array<ConfigVar*> m_variables;

    static inline ConfigRegistry* s_registry = nullptr;
};
