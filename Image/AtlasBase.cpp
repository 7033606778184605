/*
 * Packs rectangles into an area with a binary tree: a leaf is free or used as a whole, and an
 * inner node's children divide its area. Insert cuts a free leaf down to the requested size, Free
 * gives back a leaf that matches exactly and folds free siblings together, and FreeRect can carve
 * a piece out of a used leaf. The atlas methods wrap these walks and adjust m_freeArea only after
 * one succeeds. The root is held by a reference count, while the nodes below it are deleted by
 * their parents.
 */
#include "Image/AtlasBase.h"

#include <utility>

#include "Core/StaticInit.h"

// The node pool is made by its start-up slot, not on first use.
using AtlasNode = AtlasBase::Node;
TS_DEFINE_POOL_AT(AtlasNode, "AtlasBase::Node", 256, StaticInit::kAtlasNodePool)

// ---- Node ----

AtlasBase::Node::~Node() {
    Detach();
    ClearChildren();
}

// A node already in the slot is neither deleted nor unhooked; that is left to the caller, as when
// Insert merges.
void AtlasBase::Node::SetChild(i32 index, Node* child) {
    (index == 0 ? first : second) = child;
    if (child)
        child->parent = this;
}

void AtlasBase::Node::Detach() {
    if (parent)
        parent->RemoveChild(this);
    parent = nullptr;
}

i32 AtlasBase::Node::RemoveChild(Node* child) {
    if (first == child) {
        first = nullptr;
        return 0;
    }
    if (second == child) {
        second = nullptr;
        return 1;
    }
    return -1;
}

void AtlasBase::Node::ClearChildren() {
    // Each child unhooks itself from this node as it goes.
    if (first)
        delete first;
    if (second)
        delete second;
    used = 0;
}

bool AtlasBase::Node::Insert(Rect& r) {
    Node* n = this;
    for (;;) {
        if (n->area.w < r.w || n->area.h < r.h)
            return false;
        if (!n->IsLeaf()) {
            if (n->first && n->first->Insert(r))
                return true;
            n = n->second;
            if (!n)
                return false;
            continue;
        }
        if (n->used)
            return false;
        // The spare width and height are compared in alignment units, rounded up so that a spare
        // of 1 at alignment 4 still counts as 1 and not as an exact fit.
        i32 dw = n->area.w - r.w;
        i32 dh = n->area.h - r.h;
        i32 a = n->alignment;
        if (a >= 2) {
            dw = i32((i64(dw) + a - 1) / a);
            dh = i32((i64(dh) + a - 1) / a);
        }
        if (dw + dh == 0) {
            r.x = n->area.x;
            r.y = n->area.y;
            n->used = 1;
            return true;
        }
        Rect head = n->area;
        Rect rest;
        // The cut goes across the larger spare side. For 30x20 in a free 100x100 leaf the spares
        // are 70 and 80, so the first cut leaves a 100x20 head; inserting into that head then cuts
        // it at x = 30.
        bool vertical = dw < dh;
        i32 cut = vertical ? n->area.y + r.h : n->area.x + r.w;
        head.Split(vertical, cut, &rest);
        n->SetChild(0, new Node(head, n->alignment, n->merge));
        n->SetChild(1, new Node(rest, n->alignment, n->merge));
        n->first->Insert(r);  // it matches one side exactly: this cannot fail
        Node* p = n->parent;
        // When the new leaf lies against the used leaf one level up, that leaf grows over it and
        // n's free remainder moves up into n's place. A merged leaf no longer equals either
        // rectangle, so Free refuses them and FreeRect has to cut them out.
        if (n->merge && p && p->first && p->first->used && p->first->IsLeaf() && n->first->used &&
            n->first->IsLeaf() && p->second == n && p->first->area.CanMerge(n->first->area)) {
            p->first->area.Merge(n->first->area);
            Node* keep = n->second;
            // Unhooked first, or deleting n would delete the remainder too.
            n->RemoveChild(keep);
            p->SetChild(1, keep);
            n->parent = nullptr;
            delete n;  // with its first child; inner nodes hold no count
        }
        return true;
    }
}

bool AtlasBase::Node::Free(const Rect& r) {
    for (Node* n = this; n;) {
        if (!n->area.ContainsRect(r))
            return false;
        if (n->area.Equals(r)) {
            if (!n->IsLeaf() || !n->used)
                return false;
            n->used = 0;
            n->CollapseFree();
            return true;
        }
        if (n->first && n->first->Free(r))
            return true;
        n = n->second;
    }
    return false;
}

void AtlasBase::Node::CollapseFree() {
    // Each parent whose children are both free becomes a free leaf again, which may let its own
    // parent follow. The first pass deletes this node, so the loop continues through p alone.
    for (Node* p = parent; p; p = p->parent) {
        if (!p->first || !p->second || !p->first->IsFree() || !p->second->IsFree())
            return;
        p->ClearChildren();
    }
}

bool AtlasBase::Node::FreeRect(const Rect& r) {
    Rect in = area;
    in.Intersect(r);
    if (in.IsEmpty())
        return false;
    if (IsLeaf()) {
        if (!used)
            return false;
        used = 0;
        if (in.Equals(area))
            return true;
        // Each cut runs along one edge of the wanted part, leaving it whole on one side, and the
        // recursion trims the rest. Freeing 16x16 at (16, 0) from a used 64x32 leaf at the origin
        // cuts at x = 16, then x = 32, then y = 16.
        bool partialWidth = in.w != area.w || in.x != area.x;
        bool alongX = (area.w > area.h && partialWidth) || (in.y == area.y && in.h == area.h && partialWidth);
        Rect head = area;
        Rect rest;
        i32 cut;
        if (alongX)
            cut = in.x > area.x ? in.x : in.Right();
        else
            cut = in.y > area.y ? in.y : in.Bottom();
        if (!head.Split(!alongX, cut, &rest) || head.IsEmpty() || rest.IsEmpty()) {
            used = 1;
            return false;
        }
        SetChild(0, new Node(head, alignment, merge));
        SetChild(1, new Node(rest, alignment, merge));
        // Both halves start as used, so that only the wanted part is freed below.
        first->used = second->used = 1;
    }
    if (first && first->FreeRect(in))
        return true;
    return second && second->FreeRect(r);
}

bool AtlasBase::Node::CanFit(i32 w, i32 h) const {
    for (const Node* n = this; n;) {
        if (n->area.w < w || n->area.h < h)
            return false;
        if (n->IsLeaf())
            return !n->used;
        if (n->first && n->first->CanFit(w, h))
            return true;
        n = n->second;
    }
    return false;
}

// ---- AtlasBase ----

void AtlasBase::Reset(i32 alignment) {
    m_root = nullptr;
    m_freeArea = 0;
    m_alignment = alignment;
    m_width = m_height = 0;
    m_merge = 0;
}

bool AtlasBase::InitWithAlignment(i32 w, i32 h, i32 alignment) {
    // Reset also turns merging off for the new tree.
    Reset(alignment);
    return Init(w, h);
}

void AtlasBase::ReleaseTree() {
    if (m_root)
        m_root->Release();
    m_root = nullptr;
}

bool AtlasBase::Init(i32 w, i32 h) {
    // Checked before the old tree is released, so a refused size changes nothing here.
    if (w < 0 || h < 0)
        return false;
    m_width = w;
    m_height = h;
    ReleaseTree();
    m_freeArea = i64(w) * h;
    m_root = new Node(Rect{0, 0, w, h}, m_alignment, m_merge);
    m_root->AddRef();
    return true;
}

void AtlasBase::Clear() {
    ReleaseTree();
    m_freeArea = i64(m_width) * m_height;
}

bool AtlasBase::Alloc(Rect& r) {
    if (!Fits(r.w, r.h) || !m_root->Insert(r))
        return false;
    // Insert fills in only the position, so r still has the requested size.
    m_freeArea -= i64(r.w) * r.h;
    return true;
}

Rect AtlasBase::AllocSize(i32 w, i32 h) {
    Rect r{0, 0, w, h};
    return Alloc(r) ? r : Rect{};
}

bool AtlasBase::CanFit(i32 w, i32 h) const { return Fits(w, h) && m_root->CanFit(w, h); }

bool AtlasBase::Free(const Rect& r) {
    if (!m_root || !m_root->Free(r))
        return false;
    m_freeArea += r.GetArea();
    return true;
}

bool AtlasBase::FreeRect(const Rect& r) {
    if (!m_root || !m_root->FreeRect(r))
        return false;
    m_freeArea += r.GetArea();
    return true;
}

void AtlasBase::Swap(AtlasBase& o) {
    using std::swap;
    // The reference counts stay untouched, as each root just changes its holder.
    swap(m_root, o.m_root);
    swap(m_freeArea, o.m_freeArea);
    swap(m_alignment, o.m_alignment);
    swap(m_width, o.m_width);
    swap(m_height, o.m_height);
    swap(m_merge, o.m_merge);
}
