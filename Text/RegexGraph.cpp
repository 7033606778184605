// Pattern to graph: the passes after parsing. Plain ε forwarders go, the graph is laid
// out in its final arrays, and what the matcher needs is derived from it: class bitmaps,
// guards for loops that can repeat without consuming, and what lets the search skip start
// positions.

#include "Core/Ascii.h"
#include "Core/HashMap.h"
#include "Core/Utf8.h"
#include "Text/RegexCompiler.h"

using namespace RegexBuild;

bool RegexCompiler::Finish(i32 acceptNode) {
    m_nodes[acceptNode].kind |= RegexKind::kAccept;
    i32 count = m_nodes.Count();

    // Plain ε forwarders go: edges that reach one go to where its chain of forwarders ends.
    Array<i32> forward;
    forward.Resize(count);
    for (i32 i = 0; i < count; ++i) {
        const BuildNode& n = m_nodes[i];
        bool forwarder = i != 0 && n.head >= 0 && n.head == n.tail && m_edges[n.head].rangeCount == 0 && n.group == 0 &&
                         n.partner == 0 && n.kind == 0;
        forward[i] = forwarder ? m_edges[n.head].target : -1;
    }
    // resolved: where a chain of forwarders ends. Nodes on a chain that runs into itself
    // stay (a dead end; the loop guards keep it finite).
    Array<i32> resolved;
    Array<u8> state;  // 0 unvisited, 1 on the current walk, 2 resolved
    resolved.Resize(count);
    state.Resize(count);
    for (i32 i = 0; i < count; ++i) {
        resolved[i] = i;
        state[i] = forward[i] < 0 ? 2 : 0;
    }
    Array<i32> path;
    for (i32 i = 0; i < count; ++i) {
        if (state[i] != 0)
            continue;
        path.Resize(0);
        i32 j = i;
        while (state[j] == 0) {
            state[j] = 1;
            path.PushBack(j);
            j = forward[j];
        }
        i32 end = resolved[j];
        if (state[j] == 1) {
            for (i32 k = path.Count() - 1; k >= 0; --k) {
                i32 c = path[k];
                state[c] = 2;
                if (c == j)
                    break;
            }
            end = j;
        }
        for (i32 c : path) {
            if (state[c] == 1) {
                resolved[c] = end;
                state[c] = 2;
            }
        }
    }
    for (BuildEdge& e : m_edges)
        e.target = resolved[e.target];

    // Reachable nodes, in index order, become the graph.
    Array<i32> newIndex;
    newIndex.Resize(count);
    for (i32 i = 0; i < count; ++i)
        newIndex[i] = -1;
    Array<i32> work;
    work.PushBack(0);
    newIndex[0] = 0;
    while (work.Count() > 0) {
        i32 n = work[work.Count() - 1];
        work.Resize(work.Count() - 1);
        for (i32 e = m_nodes[n].head; e >= 0; e = m_edges[e].next) {
            i32 t = m_edges[e].target;
            if (newIndex[t] < 0) {
                newIndex[t] = 0;
                work.PushBack(t);
            }
        }
    }
    Array<i32> order;
    for (i32 i = 0; i < count; ++i) {
        if (newIndex[i] >= 0) {
            newIndex[i] = order.Count();
            order.PushBack(i);
        }
    }
    Layout(order, newIndex);
    DeriveSets();
    DeriveLoopGuards();
    InlineEpsilons(true);
    InlineEpsilons(false);
    DeriveSearchHints();
    DeriveLoopShortcuts();
    m_re.m_captures.Resize(i32(m_re.m_groupCount) + 1);
    return true;
}

// An ε edge to a plain node (no group marker, region link or kind bits, so no loop guard
// either) made under the same flags is replaced by that node's edges, so that the matcher
// takes one step where it took two. Taken: a way back to the head of a loop (backward), and a
// step to a node that does one test or takes one class. A step forward to a node with several
// ways on stays, so that the exits of a loop remain one node and their positions one stack
// run; and a loop whose body can match empty keeps its way back to its guarded head, which
// must stop a repetition as a whole. The edges taken are those the node had before the pass.
void RegexCompiler::InlineEpsilons(bool backward) {
    const Array<RegexNode>& nodes = m_re.m_nodes;
    const Array<RegexEdge>& edges = m_re.m_edges;
    Array<RegexEdge> out;
    Array<i32> first;
    first.Resize(nodes.Count());
    auto inlinable = [&](i32 x, i32 y) {
        const RegexNode& n = nodes[y];
        if (y == x || n.group != 0 || n.partner != 0 || n.kind != 0 ||
            ((n.flags ^ nodes[x].flags) & (Regex::kIgnoreCase | Regex::kMultiLine)) != 0)
            return false;
        return (backward && y < x) || (n.edgeCount == 1 && edges[n.firstEdge].rangeCount > 0);
    };
    // Repeats are dropped: exactly for ε edges, among the last few edges for the others
    // (a repeat left over only costs a step).
    Array<i32> seen;  // x + 1 once node x has an ε edge to the target
    seen.Resize(nodes.Count());
    for (i32& v : seen)
        v = 0;
    auto append = [&](i32 x, const RegexEdge& edge) {
        if (edge.rangeCount == 0) {
            if (edge.target == x || seen[edge.target] == x + 1)
                return;
            seen[edge.target] = x + 1;
        } else {
            i32 from = out.Count() - 16 > first[x] ? out.Count() - 16 : first[x];
            for (i32 d = from; d < out.Count(); ++d) {
                const RegexEdge& o = out[d];
                if (o.target == edge.target && o.rangeCount == edge.rangeCount && o.firstRange == edge.firstRange)
                    return;
            }
        }
        out.PushBack(edge);
    };
    for (i32 x = 0; x < nodes.Count(); ++x) {
        first[x] = out.Count();
        const RegexNode& n = nodes[x];
        for (i32 e = n.firstEdge; e < n.firstEdge + n.edgeCount; ++e) {
            const RegexEdge& edge = edges[e];
            if (edge.rangeCount == 0 && inlinable(x, edge.target)) {
                const RegexNode& y = nodes[edge.target];
                for (i32 f = y.firstEdge; f < y.firstEdge + y.edgeCount; ++f)
                    append(x, edges[f]);
            } else {
                append(x, edge);
            }
        }
        if (out.Count() > Regex::kMaxEdges)
            return;  // not worth the memory: the graph stays as it is
    }
    for (i32 x = 0; x < nodes.Count(); ++x) {
        m_re.m_nodes[x].firstEdge = first[x];
        m_re.m_nodes[x].edgeCount = (x + 1 < nodes.Count() ? first[x + 1] : out.Count()) - first[x];
    }
    m_re.m_edges = static_cast<Array<RegexEdge>&&>(out);
}

// Final arrays: each node's edges consecutive, ε self-loops and repeated ε edges dropped.
void RegexCompiler::Layout(const Array<i32>& order, const Array<i32>& newIndex) {
    Array<RegexNode>& nodes = m_re.m_nodes;
    Array<RegexEdge>& edges = m_re.m_edges;
    nodes.Resize(0);
    edges.Resize(0);
    Array<i32> seen;  // k + 1 once node k has an ε edge to the target
    seen.Resize(order.Count());
    for (i32& v : seen)
        v = 0;
    for (i32 k = 0; k < order.Count(); ++k) {
        const BuildNode& b = m_nodes[order[k]];
        RegexNode n;
        n.firstEdge = edges.Count();
        n.group = b.group;
        n.partner = b.partner != 0 ? newIndex[b.partner] : 0;
        n.flags = b.flags;
        n.kind = b.kind;
        n.mark = 0;
        n.loop = RegexLoop::kNone;
        n.last = -1;
        n.height = 0;
        for (i32 e = b.head; e >= 0; e = m_edges[e].next) {
            const BuildEdge& be = m_edges[e];
            i32 target = newIndex[be.target];
            if (be.rangeCount == 0) {
                if (target == k || seen[target] == k + 1)
                    continue;
                seen[target] = k + 1;
            }
            edges.PushBack(RegexEdge{be.firstRange, be.rangeCount, target, -1});
        }
        n.edgeCount = edges.Count() - n.firstEdge;
        nodes.PushBack(n);
    }
}

// Class edges get a set: ASCII bitmaps for the fast test, shared by edges of one range run.
void RegexCompiler::DeriveSets() {
    Array<Regex::Set>& sets = m_re.m_sets;
    sets.Resize(0);
    HashMap<u64, i32> byRun;
    for (RegexEdge& e : m_re.m_edges) {
        if (e.rangeCount == 0 || m_re.m_ranges[e.firstRange].lo < 0)
            continue;
        u64 key = u64(u32(e.firstRange)) | (u64(u32(e.rangeCount)) << 32);
        HashInsertResult slot = byRun.FindOrInsert(key);
        if (!slot.inserted) {
            e.set = byRun.ValueAt(slot.index);
            continue;
        }
        Regex::Set s;
        memset(&s, 0, sizeof(s));
        s.firstRange = e.firstRange;
        s.rangeCount = e.rangeCount;
        for (i32 r = 0; r < e.rangeCount; ++r) {
            const RegexRange& range = m_re.m_ranges[e.firstRange + r];
            for (i32 c = range.lo; c <= range.hi && c < 128; ++c) {
                s.bits[c >> 5] |= 1u << (c & 31);
                s.folded[c >> 5] |= 1u << (c & 31);
                if (Ascii::IsLetter(c)) {
                    i32 o = c ^ 32;
                    s.folded[o >> 5] |= 1u << (o & 31);
                }
            }
        }
        e.set = sets.Count();
        byRun.ValueAt(slot.index) = e.set;
        sets.PushBack(s);
    }
}

// Anchors, backreferences and ε edges may consume nothing; class edges and \R consume.
bool RegexCompiler::IsZeroWidth(const RegexEdge& e) const {
    if (e.rangeCount == 0)
        return true;
    i32 lo = m_re.m_ranges[e.firstRange].lo;
    return lo < 0 && lo != RegexCode::kLineBreak;
}

// A loop whose body can match empty forms a cycle of edges that may consume nothing (a
// positive lookahead counting as one such step from its start to its end). Such cycles are
// found as strongly connected components of those edges; the target of each backward edge
// inside one becomes a guard that the matcher does not re-enter at the position where the
// current path last entered it.
void RegexCompiler::DeriveLoopGuards() {
    Array<RegexNode>& nodes = m_re.m_nodes;
    const Array<RegexEdge>& edges = m_re.m_edges;
    i32 n = nodes.Count();
    // Zero-width successors as a flat list per node, lookahead steps included.
    Array<i32> start, succ;
    start.Resize(n + 1);
    Array<i32> lookaheadEnd;
    lookaheadEnd.Resize(n);
    for (i32 i = 0; i < n; ++i)
        lookaheadEnd[i] = -1;
    for (i32 i = 0; i < n; ++i) {
        if (nodes[i].kind & RegexKind::kLookaheadEnd)
            lookaheadEnd[nodes[i].partner] = i;
    }
    for (i32 i = 0; i < n; ++i) {
        start[i] = succ.Count();
        for (i32 e = nodes[i].firstEdge; e < nodes[i].firstEdge + nodes[i].edgeCount; ++e) {
            if (IsZeroWidth(edges[e]))
                succ.PushBack(edges[e].target);
        }
        if (lookaheadEnd[i] >= 0)
            succ.PushBack(lookaheadEnd[i]);
    }
    start[n] = succ.Count();

    // Tarjan's components, without recursion.
    Array<i32> index, low, component, stack, callNode, callNext;
    index.Resize(n);
    low.Resize(n);
    component.Resize(n);
    Array<u8> onStack;
    onStack.Resize(n);
    for (i32 i = 0; i < n; ++i) {
        index[i] = -1;
        component[i] = -1;
        onStack[i] = 0;
    }
    Array<i32> componentSize;
    i32 counter = 0;
    for (i32 root = 0; root < n; ++root) {
        if (index[root] >= 0)
            continue;
        callNode.PushBack(root);
        callNext.PushBack(start[root]);
        index[root] = low[root] = counter++;
        stack.PushBack(root);
        onStack[root] = 1;
        while (callNode.Count() > 0) {
            i32 v = callNode[callNode.Count() - 1];
            i32& next = callNext[callNext.Count() - 1];
            if (next < start[v + 1]) {
                i32 w = succ[next++];
                if (index[w] < 0) {
                    index[w] = low[w] = counter++;
                    stack.PushBack(w);
                    onStack[w] = 1;
                    callNode.PushBack(w);
                    callNext.PushBack(start[w]);
                } else if (onStack[w] && index[w] < low[v]) {
                    low[v] = index[w];
                }
                continue;
            }
            if (low[v] == index[v]) {
                i32 c = componentSize.Count();
                i32 size = 0;
                for (;;) {
                    i32 w = stack[stack.Count() - 1];
                    stack.Resize(stack.Count() - 1);
                    onStack[w] = 0;
                    component[w] = c;
                    ++size;
                    if (w == v)
                        break;
                }
                componentSize.PushBack(size);
            }
            callNode.Resize(callNode.Count() - 1);
            callNext.Resize(callNext.Count() - 1);
            if (callNode.Count() > 0) {
                i32 u = callNode[callNode.Count() - 1];
                if (low[v] < low[u])
                    low[u] = low[v];
            }
        }
    }
    m_re.m_guards.Resize(0);
    for (i32 s = 0; s < n; ++s) {
        for (i32 e = nodes[s].firstEdge; e < nodes[s].firstEdge + nodes[s].edgeCount; ++e) {
            i32 t = edges[e].target;
            if (t <= s && IsZeroWidth(edges[e]) && component[s] == component[t] &&
                (componentSize[component[s]] > 1 || s == t) && !(nodes[t].kind & RegexKind::kLoopGuard)) {
                nodes[t].kind |= RegexKind::kLoopGuard;
                m_re.m_guards.PushBack(t);
            }
        }
    }
}

// What lets the search skip start positions: the code points a match can begin with, a
// start anchored at position 0, a literal prefix, and a byte every match must contain.
void RegexCompiler::DeriveSearchHints() {
    Regex& re = m_re;
    Array<RegexNode>& nodes = re.m_nodes;
    const Array<RegexEdge>& edges = re.m_edges;
    const Array<RegexRange>& ranges = re.m_ranges;
    i32 n = nodes.Count();

    // Anchored: every way out of the start node over ε edges is a start anchor.
    bool anchored = true;
    Array<i32> work;
    Array<i32> marked;
    auto visit = [&](i32 t) {
        if (!nodes[t].mark) {
            nodes[t].mark = 1;
            marked.PushBack(t);
            work.PushBack(t);
        }
    };
    auto unmark = [&] {
        for (i32 u : marked)
            nodes[u].mark = 0;
        marked.Resize(0);
        work.Resize(0);
    };
    visit(0);
    while (work.Count() > 0 && anchored) {
        i32 v = work[work.Count() - 1];
        work.Resize(work.Count() - 1);
        const RegexNode& node = nodes[v];
        if (node.kind & (RegexKind::kAccept | RegexKind::kLookaheadStart))
            anchored = false;
        for (i32 e = node.firstEdge; e < node.firstEdge + node.edgeCount && anchored; ++e) {
            const RegexEdge& edge = edges[e];
            if (edge.rangeCount == 0) {
                visit(edge.target);
                continue;
            }
            i32 lo = ranges[edge.firstRange].lo;
            anchored = (lo == RegexCode::kCaret && !(node.flags & Regex::kMultiLine)) || lo == RegexCode::kStartOfText;
        }
    }
    unmark();
    re.m_anchored = anchored;

    // First code points of a match: none to skip when the pattern is anchored.
    bool high = false;
    u32 first[4] = {};
    re.m_useFirst = !anchored && FirstCodePoints(0, first, &high, nodes.Count());
    re.m_firstHigh = high;
    memcpy(re.m_first, first, sizeof(first));

    // Literal prefix: a chain of single-edge nodes, each edge ε or one code point.
    re.m_prefix.Resize(0);
    re.m_literal = false;
    i32 v = 0;
    for (i32 steps = 0; steps < n; ++steps) {
        const RegexNode& node = nodes[v];
        if (node.kind & RegexKind::kAccept) {
            re.m_literal = re.m_groupCount == 0 && re.m_prefix.Count() > 0;
            break;
        }
        if (node.edgeCount != 1 || node.partner != 0 || (node.kind & ~RegexKind::kAccept) != 0)
            break;
        const RegexEdge& edge = edges[node.firstEdge];
        if (edge.rangeCount > 0) {
            const RegexRange& r = ranges[edge.firstRange];
            if (edge.rangeCount != 1 || r.lo != r.hi || r.lo < 0 || r.lo == '?' ||
                ((node.flags & Regex::kIgnoreCase) && Ascii::IsLetter(r.lo)))
                break;
            char bytes[8];
            i32 size = Utf8::Encode(r.lo, bytes, bytes + sizeof(bytes));
            for (i32 i = 0; i < size; ++i)
                re.m_prefix.PushBack(bytes[i]);
        }
        v = edge.target;
    }

    // A required byte: an ASCII code point such that no path reaches the accepting node
    // without an edge that consumes exactly it. Candidates are tried from the end of the
    // graph, where the rarer closing characters of a pattern tend to sit.
    re.m_required = -1;
    i32 tried = 0;
    for (i32 e = edges.Count() - 1; e >= 0 && tried < 8 && re.m_required < 0; --e) {
        const RegexEdge& edge = edges[e];
        if (edge.rangeCount != 1)
            continue;
        const RegexRange& r = ranges[edge.firstRange];
        if (r.lo != r.hi || r.lo < 0 || r.lo >= 128 || r.lo == '?')
            continue;
        i32 ch = r.lo;
        ++tried;
        bool reached = false;
        visit(0);
        while (work.Count() > 0 && !reached) {
            i32 u = work[work.Count() - 1];
            work.Resize(work.Count() - 1);
            if (nodes[u].kind & RegexKind::kAccept) {
                reached = true;
                break;
            }
            bool fold = (nodes[u].flags & Regex::kIgnoreCase) != 0;
            for (i32 d = nodes[u].firstEdge; d < nodes[u].firstEdge + nodes[u].edgeCount; ++d) {
                const RegexEdge& o = edges[d];
                if (o.rangeCount == 1 && !(fold && Ascii::IsLetter(ch))) {
                    const RegexRange& q = ranges[o.firstRange];
                    if (q.lo == ch && q.hi == ch)
                        continue;
                }
                visit(o.target);
            }
        }
        unmark();
        if (!reached)
            re.m_required = ch;
    }
}

// The code points that what follows a node can begin with: a walk over ε edges and
// zero-width tests collecting what the first consuming edges take (as ASCII bitmaps, with
// high set when a code point from 128 up or an undecodable sequence can begin it). False
// when it may consume nothing, or begin inside a lookahead or with a backreference, or
// when the walk would visit more than limit nodes.
bool RegexCompiler::FirstCodePoints(i32 from, u32 first[4], bool* high, i32 limit) {
    Array<RegexNode>& nodes = m_re.m_nodes;
    const Array<RegexEdge>& edges = m_re.m_edges;
    const Array<RegexRange>& ranges = m_re.m_ranges;
    bool usable = true;
    Array<i32> work;
    Array<i32> marked;
    auto visit = [&](i32 t) {
        if (!nodes[t].mark) {
            nodes[t].mark = 1;
            marked.PushBack(t);
            work.PushBack(t);
        }
    };
    *high = false;
    for (i32 w = 0; w < 4; ++w)
        first[w] = 0;
    visit(from);
    while (work.Count() > 0 && usable) {
        i32 v = work[work.Count() - 1];
        work.Resize(work.Count() - 1);
        const RegexNode& node = nodes[v];
        if ((node.kind & (RegexKind::kAccept | RegexKind::kLookaheadStart)) || marked.Count() > limit) {
            usable = false;
            break;
        }
        for (i32 e = node.firstEdge; e < node.firstEdge + node.edgeCount; ++e) {
            const RegexEdge& edge = edges[e];
            if (edge.rangeCount == 0) {
                visit(edge.target);
                continue;
            }
            i32 lo = ranges[edge.firstRange].lo;
            if (lo == RegexCode::kLineBreak) {
                first[0] |= (1u << '\r') | (1u << '\n');
            } else if (lo <= RegexCode::kBackrefBase) {
                usable = false;
                break;
            } else if (lo < 0) {
                visit(edge.target);
            } else {
                const Regex::Set& set = m_re.m_sets[edge.set];
                const u32* bits = (node.flags & Regex::kIgnoreCase) ? set.folded : set.bits;
                for (i32 w = 0; w < 4; ++w)
                    first[w] |= bits[w];
                // Undecodable text reads as "?" and starts with a byte from 128 up.
                if (ranges[edge.firstRange + edge.rangeCount - 1].hi >= 128 || (bits[1] & (1u << ('?' - 32))))
                    *high = true;
            }
        }
    }
    for (i32 u : marked)
        nodes[u].mark = 0;
    return usable;
}

// Greedy loops over one class, and among them those that never need to give back.
void RegexCompiler::DeriveLoopShortcuts() {
    Array<RegexNode>& nodes = m_re.m_nodes;
    const Array<RegexEdge>& edges = m_re.m_edges;
    for (i32 v = 0; v < nodes.Count(); ++v) {
        RegexNode& node = nodes[v];
        if (node.kind != 0 || node.group != 0 || node.partner != 0 || node.edgeCount != 2)
            continue;
        const RegexEdge& self = edges[node.firstEdge];
        const RegexEdge& out = edges[node.firstEdge + 1];
        if (self.set < 0 || self.target != v || out.rangeCount != 0 || out.target == v ||
            (nodes[out.target].kind & RegexKind::kLoopGuard))
            continue;
        node.loop = RegexLoop::kGreedy;
        u32 after[4];
        bool afterHigh;
        if (!FirstCodePoints(out.target, after, &afterHigh, 64))
            continue;
        const Regex::Set& set = m_re.m_sets[self.set];
        const u32* bits = (node.flags & Regex::kIgnoreCase) ? set.folded : set.bits;
        bool loopHigh = m_re.m_ranges[self.firstRange + self.rangeCount - 1].hi >= 128;
        bool overlap = loopHigh && afterHigh;
        for (i32 w = 0; w < 4; ++w)
            overlap = overlap || (bits[w] & after[w]) != 0;
        if (!overlap)
            node.loop = RegexLoop::kNoGiveBack;
    }
}
