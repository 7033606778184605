/*
 * Looks attributes up by name: a const miss returns one shared default, a mutable miss adds an
 * entry.
 */
#include "Render/VertexFormat.h"

namespace {
const VertexAttribute kAbsent{};
}  // namespace

const VertexAttribute& VertexFormat::Find(const String& name) const {
    i32 i = m_attributes.Find(name);
    return i >= 0 ? m_attributes.ValueAt(i) : kAbsent;
}

VertexAttribute& VertexFormat::FindOrAdd(const String& name) {
    HashInsertResult r = m_attributes.FindOrInsert(name);
    VertexAttribute& a = m_attributes.ValueAt(r.index);
    // An entry already present keeps its contents.
    if (r.inserted)
        a.InitFormat();
    return a;
}
