#pragma once

#include "Core/Pool.h"
#include "Core/RefCounted.h"
#include "Core/Types.h"
#include "Image/Rect.h"

// Packs rectangles into a fixed-size page by guillotine cuts kept in a binary tree: a
// leaf is either free or used (holds an allocation); an inner node's two children split
// its area by one straight cut. Alloc finds the first free leaf (first child before
// second) that the size fits, cutting it so that the allocation takes a corner; Free
// returns an allocation exactly as it was made and joins free siblings back into their
// parent. The alignment only steers the choice of cut (leftovers counted in whole units);
// the merge flag joins a new allocation with a used left or upper neighbour when their
// union is a rectangle, which keeps the tree shallow but makes the joined allocations
// unfreeable one by one. Failures change nothing. The packer knows nothing of pixels.
class AtlasBase {
public:
    // Tree node, from the pool "AtlasBase::Node". Destroying a node unhooks it from its
    // parent and destroys its subtree.
    class Node : public RefCounted {
        TS_POOLED_REFCOUNTED(Node, alignof(RefCounted))
    public:
        Node(const Rect& area, i32 alignment, u8 merge) : area(area), alignment(alignment), merge(merge) {}
        ~Node() override;

        bool IsLeaf() const { return !first && !second; }
        bool IsFree() const { return IsLeaf() && !used; }
        void SetChild(i32 index, Node* child);
        void Detach();
        // Which slot held the child (-1 when neither); the slot becomes null.
        i32 RemoveChild(Node* child);
        void ClearChildren();
        // r carries the size; on success it receives the place.
        bool Insert(Rect& r);
        bool Free(const Rect& r);
        bool FreeRect(const Rect& r);
        bool CanFit(i32 w, i32 h) const;
        // Joins free sibling leaves into their parent, upwards from this node.
        void CollapseFree();

        Rect area;
        Node* first = nullptr;
        Node* second = nullptr;
        Node* parent = nullptr;
        i32 alignment;
        u8 used = 0;
        u8 merge;
    };

    AtlasBase() { Reset(1); }
    ~AtlasBase() { ReleaseTree(); }
    AtlasBase(const AtlasBase&) = delete;
    AtlasBase& operator=(const AtlasBase&) = delete;

    // For fresh storage: no tree (an old one is not released), sizes and flag 0.
    void Reset(i32 alignment);
    bool InitWithAlignment(i32 w, i32 h, i32 alignment);
    // A new empty page of w x h; false for a negative size.
    bool Init(i32 w, i32 h);
    void SetAlignment(i32 alignment) { m_alignment = alignment; }
    void SetFlag(u8 merge) { m_merge = merge; }
    // Drops the tree: nothing can be allocated until the next Init.
    void Clear();
    // r.w x r.h is placed and r.x, r.y receive the place.
    bool Alloc(Rect& r);
    // The placed rectangle, or all zero.
    Rect AllocSize(i32 w, i32 h);
    // Whether a free leaf of at least w x h exists.
    bool CanFit(i32 w, i32 h) const;
    // Frees an allocation exactly as it was made.
    bool Free(const Rect& r);
    // Frees whatever part of used leaves r covers, cutting them as needed.
    bool FreeRect(const Rect& r);
    void GetSize(i32& w, i32& h) const {
        w = m_width;
        h = m_height;
    }
    i64 GetFreeArea() const { return m_freeArea; }
    const Node* GetRoot() const { return m_root; }
    void Swap(AtlasBase& other);

private:
    bool Fits(i32 w, i32 h) const { return m_root && w >= 1 && h >= 1 && w <= m_width && h <= m_height; }
    void ReleaseTree();

    Node* m_root;
    i64 m_freeArea;
    i32 m_alignment;
    i32 m_width;
    i32 m_height;
    u8 m_merge;
};
