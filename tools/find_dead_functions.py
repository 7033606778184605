#!/usr/bin/env python3
"""Lists the functions of the library modules that nothing in the tree references.

Run by hand from the repository root:

    python3 tools/find_dead_functions.py [-j 4] [--no-build] [--kept]

It configures and builds build-dead/ (no optimisation, one section per function, every
inline function emitted, links may fail), then reads the symbols and relocations of every
object there: libraries, program, tests, benchmarks, fuzz targets and tools. A function is
the file and line where a module folder (Core, IO, ..., Tessaro) defines it; its copies
(constructor and destructor variants, inline copies, template instances) are one function.
It is listed when no other function and no data refers to it. Each line gives the place,
the name, and how many times the bare name is used elsewhere in the sources (a hint).

Tolerated:
- overloads: each definition is a function of its own.
- virtual functions: one that sits in a vtable is listed only when its bare name is called
  nowhere in the sources, so an override of a called virtual counts as used.
- callbacks: a function whose address is taken, or that a table holds, is used.
- operators, constructors and destructors: their variants and copies are one function.
- Windows bodies: files in a `Windows` or `Wgl` folder are not compiled here. A function
  defined there is listed only when its bare name is used nowhere (the text pass), and a
  portable function whose name a Windows file uses is taken as used.
- functions kept by hand (KEEP below) are not listed (--kept lists them too).

What it can miss or list wrongly (it lists candidates; a person decides each):
- the text pass goes by bare names: a dead virtual, Windows function or uninstantiated
  template member whose name anything else in the tree uses is not listed.
- a template member that is never instantiated has no symbol: only the text pass sees it.
- a constexpr function used only in constant expressions has no reference: it is listed
  only when its name is used nowhere.
- code compiled only in other configurations (sanitizer or fuzzing builds) is not seen:
  check the name with grep before removing.
- a function referenced only by other dead functions shows after those are removed: run
  it again.

Unreferenced is not unused: the engine is a library as well as the editor's base, and an
operation of its documented interface stays even where nothing in the tree calls it. Before
removing a listed function, check that it is no operation of that interface.
"""
import argparse
import multiprocessing
import os
import re
import subprocess
import sys

MODULES = ['Core', 'Crypto', 'IO', 'Text', 'Reflection', 'Geom', 'Audio', 'Image', 'Render',
           'Application', 'Gui', 'Tessaro']
SOURCE_DIRS = MODULES + ['tests', 'bench', 'fuzz', 'tools']
SOURCE_SUFFIXES = ('.h', '.hpp', '.inl', '.cpp', '.cc', '.cxx')

# Kept by hand: qualified names without parameters (every overload), or bare names of free
# functions. Entry points and the replaced allocation operators are reached from outside.
KEEP = {
    'main', 'WinMain', 'wWinMain',
    'operator new', 'operator new[]', 'operator delete', 'operator delete[]',
}

# ---------------------------------------------------------------------------------------
# Build
# ---------------------------------------------------------------------------------------

def build(root, build_dir, jobs):
    # always_inline is spelt out of existence: a forced inline leaves no reference behind.
    subprocess.run(['cmake', '-S', root, '-B', build_dir, '-G', 'Ninja',
                    '-DCMAKE_BUILD_TYPE=Debug', '-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1',
                    '-DCMAKE_CXX_FLAGS=-ffunction-sections -fkeep-inline-functions -Dalways_inline=',
                    '-DTESSARO_WERROR=OFF'], check=True, stdout=subprocess.DEVNULL)
    # Every inline function emitted may leave a link unresolved: only the objects count.
    subprocess.run(['cmake', '--build', build_dir, '-j', str(jobs), '--', '-k', '0'],
                   stdout=subprocess.DEVNULL)


def object_files(build_dir):
    for base, dirs, files in os.walk(build_dir):
        dirs[:] = [d for d in dirs if not re.match(r'\d+\.\d+', d) and d != 'CMakeScratch']
        for f in files:
            if f.endswith('.o'):
                yield os.path.join(base, f)

# ---------------------------------------------------------------------------------------
# Objects: function symbols, their places and the references between sections
# ---------------------------------------------------------------------------------------

SYMBOL_LINE = re.compile(r'^[0-9a-f]+ (.{7}) (\S+)\t[0-9a-f]+ (?:\.hidden |\.protected |\.internal )?(\S+)$')
RELOC_HEADER = re.compile(r'^RELOCATION RECORDS FOR \[(.*)\]:$')
RELOC_LINE = re.compile(r'^[0-9a-f]+ \S+\s+(\S+?)(?:[+-]0x[0-9a-f]+)?$')
IGNORED_SECTIONS = ('.debug', '.eh_frame', '.note', '.comment', '.gcc_except_table')


def scan_object(path):
    """Returns (path, functions, relocations, places) of one object: functions maps a symbol
    to (is_local, section); relocations lists (section, target); places maps a symbol to
    'file:line'."""
    out = subprocess.run(['objdump', '-trw', path], capture_output=True, text=True).stdout
    functions = {}
    relocations = []
    section = None
    in_symbols = False
    for line in out.splitlines():
        if line.startswith('SYMBOL TABLE:'):
            in_symbols = True
            continue
        m = RELOC_HEADER.match(line)
        if m:
            in_symbols = False
            section = m.group(1)
            if section.startswith(IGNORED_SECTIONS):
                section = None
            continue
        if in_symbols:
            m = SYMBOL_LINE.match(line)
            if m and m.group(1)[6] == 'F':
                functions[m.group(3)] = (m.group(1)[0] == 'l', m.group(2))
        elif section:
            m = RELOC_LINE.match(line)
            if m and m.group(1) != 'VALUE':
                relocations.append((section, m.group(1)))
    places = {}
    if functions:
        out = subprocess.run(['nm', '-l', '--defined-only', path], capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            parts = line.split('\t')
            if len(parts) == 2:
                name = parts[0].split(' ', 2)[-1]
                if name in functions:
                    places[name] = parts[1]
    return path, functions, relocations, places


def demangle(names):
    names = list(names)
    out = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True,
                         text=True).stdout.split('\n')
    return dict(zip(names, out))

# ---------------------------------------------------------------------------------------
# Text: bare names used and declared in the sources
# ---------------------------------------------------------------------------------------

TOKEN = re.compile(r"(\s+)|(\.?[0-9](?:[eEpP][+-]|[\w.'])*)|([A-Za-z_]\w*)|(::|->|&&|\S)")
NOT_TYPE = {'return', 'else', 'do', 'case', 'throw', 'new', 'delete', 'co_return',
            'co_yield', 'co_await', 'sizeof', 'alignof', 'alignas', 'decltype', 'typeid',
            'noexcept', 'not', 'and', 'or', 'xor', 'bitand', 'bitor', 'compl', 'if', 'while',
            'for', 'switch', 'goto', 'static_assert', 'requires', 'default', 'using',
            'typedef', 'operator', 'this', 'template', 'public', 'private', 'protected',
            'asm', '__asm__', 'volatile', '__volatile__', '__attribute__'}


def strip_comments_and_literals(text):
    """Blanks comments, string and character literals and #include lines, keeping lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
        elif c == '"':
            m = re.compile(r'R"([^(]*)\(').match(text, i - 1) if i and text[i - 1] == 'R' else None
            if m:
                j = text.find(')' + m.group(1) + '"', i)
                j = n if j < 0 else j + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] not in '"\n':
                    j += 2 if text[j] == '\\' else 1
                j += 1
        elif c == "'":
            k = i
            while k and (text[k - 1].isalnum() or text[k - 1] in "_'"):
                k -= 1
            if k < i and text[k].isdigit():
                out.append(c)  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] not in "'\n":
                j += 2 if text[j] == '\\' else 1
            j += 1
        elif c == '#' and re.match(r'#\s*include', text[i:i + 20]):
            j = text.find('\n', i)
            j = n if j < 0 else j
        else:
            out.append(c)
            i += 1
            continue
        blank = re.sub(r'[^\n]', ' ', text[i:j])
        if c in '"\'' and j - i >= 2:
            blank = c + blank[1:-1] + c  # a literal keeps its quotes: it is an expression
        out.append(blank)
        i = j
    return ''.join(out)


def tokenize(text):
    tokens = []  # (text, line, space_before)
    line, space = 1, True
    for m in TOKEN.finditer(text):
        if m.group(1):
            line += m.group(1).count('\n')
            space = True
            continue
        tokens.append((m.group(0), line, space))
        space = False
    return tokens


def is_identifier(token):
    return token[0].isalpha() or token[0] == '_'


def declares(tokens, i):
    """Whether the name at tokens[i], followed by '(', is declared or defined there rather
    than called: what stands before it (past 'Class::' and '~') is a type."""
    j = i - 1
    if j >= 0 and tokens[j][0] == '~':
        j -= 1
    while j >= 1 and tokens[j][0] == '::':
        j -= 1
        if tokens[j][0] == '>':
            depth = 0
            while j >= 0:
                depth += {'>': 1, '<': -1}.get(tokens[j][0], 0)
                j -= 1
                if depth == 0:
                    break
        if j >= 0 and is_identifier(tokens[j][0]):
            j -= 1
    if j < 0:
        return False
    prev, _, space = tokens[j]
    if is_identifier(prev):
        return prev not in NOT_TYPE
    if prev in ('*', '&', '&&'):
        # 'Type* Name(' against 'a * Name(': a declarator sticks to its type.
        return not space
    if prev == '>':
        depth = 0
        for k in range(j, max(j - 64, -1), -1):
            t = tokens[k][0]
            if t in (';', '{', '}', '(', ')'):
                return False
            depth += {'>': 1, '<': -1}.get(t, 0)
            if depth == 0:
                return k > 0 and is_identifier(tokens[k - 1][0])
    return False


SCOPES = {'namespace', 'class', 'struct', 'union', 'enum', 'extern'}


def directive_lines(text):
    lines, continued = set(), False
    for number, line in enumerate(text.split('\n'), 1):
        if continued or line.lstrip().startswith('#'):
            lines.add(number)
            continued = line.rstrip().endswith('\\')
    return lines


def opens_scope(tokens, i):
    """Whether the '{' at tokens[i] opens a namespace, class or enum rather than a body."""
    for j in range(i - 1, max(i - 64, -1), -1):
        if tokens[j][0] in (';', '{', '}'):
            return False
        if tokens[j][0] in SCOPES:
            return True
    return False


def scan_text(path):
    """Returns (path, uses, declarations): the bare names used, and (name, line) of the names
    declared or defined as functions outside function bodies."""
    with open(path, encoding='utf-8', errors='replace') as f:
        text = strip_comments_and_literals(f.read())
    directives = directive_lines(text)
    tokens = tokenize(text)
    uses = {}
    declarations = []
    bodies = []  # per open brace: inside a function body
    for i, (token, line, _) in enumerate(tokens):
        if token == '{' and line not in directives:
            bodies.append((bodies and bodies[-1]) or not opens_scope(tokens, i))
            continue
        if token == '}' and line not in directives:
            bodies = bodies[:-1]
            continue
        if not is_identifier(token) or (i and tokens[i - 1][0] == 'operator'):
            continue
        call = i + 1 < len(tokens) and tokens[i + 1][0] == '('
        if line in directives or not call or not declares(tokens, i):
            uses[token] = uses.get(token, 0) + 1
        elif not (bodies and bodies[-1]) and token not in NOT_TYPE and i + 2 < len(tokens):
            # A parameter list starts with ')' or a type; anything else constructs a variable.
            first = tokens[i + 2][0]
            if first in (')', '::', '.', '[') or is_identifier(first):
                declarations.append((token, line))
    return path, uses, declarations


def source_files(root):
    for top in SOURCE_DIRS:
        for base, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for f in sorted(files):
                if f.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(base, f), root)


WINDOWS_FOLDERS = {'Windows', 'Wgl'}


def windows_only(path):
    return not WINDOWS_FOLDERS.isdisjoint(path.split(os.sep)[:-1])

# ---------------------------------------------------------------------------------------
# Names
# ---------------------------------------------------------------------------------------

def split_name(demangled):
    """'A::B<int>::F(int) const' -> ('A::B::F', 'F')."""
    demangled = demangled.replace('(anonymous namespace)', '{anonymous}')
    depth, end = 0, len(demangled)
    for k, c in enumerate(demangled):
        if c in '<(':
            if c == '(' and depth == 0 and not demangled[:k].endswith('operator'):
                end = k
                break
            depth += 1
        elif c in '>)':
            depth -= 1
    name = demangled[:end]
    m = re.search(r'operator.*$', name)
    operator = m.group(0) if m else ''
    name = name[:len(name) - len(operator)]
    out, depth = '', 0
    for c in name:
        depth += {'<': 1, '>': -1}.get(c, 0)
        if depth == 0 and c not in '<>':
            out += c
    out += operator
    bare = operator or out.rsplit('::', 1)[-1]
    return out, bare.lstrip('~')

# ---------------------------------------------------------------------------------------
# Main
# ---------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('-j', '--jobs', type=int, default=4)
    parser.add_argument('--build-dir', default='build-dead')
    parser.add_argument('--no-build', action='store_true', help='scan the objects as they are')
    parser.add_argument('--kept', action='store_true', help='also list the functions kept by hand')
    args = parser.parse_args()
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
    build_dir = os.path.join(root, args.build_dir)
    if not args.no_build:
        build(root, build_dir, args.jobs)

    with multiprocessing.Pool(args.jobs) as pool:
        objects = pool.map(scan_object, sorted(object_files(build_dir)), chunksize=4)
        texts = pool.map(scan_text, [os.path.join(root, p) for p in source_files(root)],
                         chunksize=8)

    # Text: uses of each bare name, and those in Windows-only files.
    uses, windows_uses, declared = {}, set(), []
    for path, file_uses, declarations in texts:
        rel = os.path.relpath(path, root)
        for name, count in file_uses.items():
            uses[name] = uses.get(name, 0) + count
            if windows_only(rel):
                windows_uses.add(name)
        if rel.split(os.sep)[0] in MODULES:
            declared += [(name, rel, line) for name, line in declarations]

    # Symbols: each function's place, relative to the root and inside a module folder.
    place_of = {}  # global symbol, or (object, local symbol) -> 'file:line'
    in_section = {}  # (object, section) -> symbols defined there
    for path, functions, _, places in objects:
        for name, (local, section) in functions.items():
            key = (path, name) if local else name
            in_section.setdefault((path, section), []).append(key)
            where = places.get(name)
            if where and key not in place_of:
                file, _, line = where.rpartition(':')
                rel = os.path.relpath(os.path.realpath(file), root)
                if rel.split(os.sep)[0] in MODULES and line.isdigit():
                    place_of[key] = rel + ':' + line

    referenced, virtual = set(), set()
    for path, functions, relocations, _ in objects:
        for section, target in relocations:
            if target in functions and functions[target][0]:
                targets = [(path, target)]
            elif (path, target) in in_section:
                targets = in_section[(path, target)]
            else:
                targets = [target]
            targets = {place_of[t] for t in targets if t in place_of}
            if not targets:
                continue
            sources = {place_of[s] for s in in_section.get((path, section), []) if s in place_of}
            if re.search(r'_ZT[VCT]|_ZT[hvc]', section):
                virtual |= targets  # a vtable slot or a thunk: a call through it is by name
            else:
                referenced |= targets - sources

    names = {}  # place -> [symbols]
    for key in place_of:
        names.setdefault(place_of[key], []).append(key if isinstance(key, str) else key[1])
    demangled = demangle({s for symbols in names.values() for s in symbols})

    def source_lines(place):
        """The line that defines the function and the one above it."""
        file, _, line = place.rpartition(':')
        try:
            with open(os.path.join(root, file), encoding='utf-8', errors='replace') as f:
                lines = f.read().split('\n')
            return lines[int(line) - 1], lines[int(line) - 2] if int(line) > 1 else ''
        except (OSError, IndexError):
            return '', ''

    listed, kept, seen_bare = [], [], set()
    for place, symbols in names.items():
        full = min(demangled[s] for s in symbols)
        qualified, bare = split_name(full)
        seen_bare.add(bare)
        if place in referenced or '{lambda' in full or full.startswith(('_GLOBAL__', '__static_init')):
            continue
        if bare in windows_uses:
            continue
        if place in virtual and uses.get(bare, 0):
            continue
        line, above = source_lines(place)
        if not re.search(r'\b' + re.escape(bare) + r'\s*\(', line) and 'operator' not in line:
            continue  # implicit: a member the compiler wrote at the class
        if re.search(r'=\s*default\b', line):
            continue  # defaulted: the compiler writes it where it is needed
        if re.search(r'\bconst(expr|eval)\b', above + ' ' + line) and uses.get(bare, 0):
            continue  # may be used in constant expressions only
        entry = (place, full, uses.get(bare, 0), 'virtual' if place in virtual else '')
        (kept if qualified in KEEP or bare in KEEP else listed).append(entry)

    # Text only: declared names used nowhere that no object defines (Windows bodies,
    # templates never instantiated).
    text_only = {}
    for name, file, line in declared:
        if uses.get(name, 0) == 0 and name not in seen_bare:
            text_only.setdefault(name, []).append('%s:%d' % (file, line))
    for name, places in text_only.items():
        entry = (places[0], name + ' (text; also ' + ', '.join(places[1:]) + ')' if places[1:]
                 else name + ' (text)', 0, '')
        (kept if name in KEEP else listed).append(entry)

    def key(entry):
        file, _, line = entry[0].rpartition(':')
        return file, int(line)

    for place, full, count, note in sorted(listed + (kept if args.kept else []), key=key):
        extra = ', '.join(x for x in (note, 'name used %d times' % count if count else '') if x)
        print('%-48s %s%s' % (place, full, '  [' + extra + ']' if extra else ''))
    print('%d listed, %d kept by hand' % (len(listed), len(kept)), file=sys.stderr)


if __name__ == '__main__':
    main()
