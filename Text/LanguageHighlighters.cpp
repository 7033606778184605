/*
 * Sets up one scanner per language: the tables hold the words, and each constructor changes the
 * flags in which its language differs from the base class's defaults, then hands its tables, or
 * null for none, to SetWords. A flag that a constructor does not name keeps its base value. The
 * base class does the scanning with these flags and lists; only the number scanner at the end
 * brings its own Feed. Tables of one language may overlap, and a shared word takes the class of
 * the list that is looked up first.
 */
#include "Text/LanguageHighlighters.h"

#include "Core/Ascii.h"
#include "Text/WordRule.h"

namespace {

// ---- GLSL ------------------------------------------------------------------------------
const char* const kGlslKeywords[] = {
    "attribute", "const", "uniform", "varying", "layout", "centroid", "flat", "smooth", "noperspective", "break",
    "continue", "do", "for", "while", "switch", "case", "default", "if", "else", "in", "out", "inout", "float", "int",
    "void", "true", "false", "invariant", "discard", "return", "mat2", "mat3", "mat4", "mat2x2", "mat2x3", "mat2x4",
    "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4",
    "bvec2", "bvec3", "bvec4", "uint", "uvec2", "uvec3", "uvec4", "lowp", "mediump", "highp", "precision",
    "sampler1D", "sampler2D", "sampler3D", "samplerCube", "sampler1DShadow", "sampler2DShadow", "sampler3DShadow",
    "samplerCubeShadow", "sampler1DArray", "sampler2DArray", "sampler1DArrayShadow", "sampler2DArrayShadow",
    "isampler1D", "isampler2D", "isampler3D", "isamplerCube", "isampler1DArray", "isampler2DArray", "usampler1D",
    "usampler2D", "usampler3D", "usamplerCube", "usampler1DArray", "usampler2DArray", "sampler2DRect",
    "sampler2DRectShadow", "isampler2DRect", "usampler2DRect", "samplerBuffer", "isamplerBuffer", "usamplerBuffer",
    "struct", nullptr,
};
// struct gets its class 5 from kGlslKeywords; this list only tells the bracket tracker that a type
// body may follow. The trailing nullptr ends the table, as in every table here: SetWords gets no
// length, so without it the walk would run past the array.
const char* const kGlslDeclarators[] = {"struct", "define", "ifdef", "ifndef", "pragma", nullptr};
// Looked up only inside a directive line, and there before the other lists: if is class 12 in
// "#if" and class 5 in shader code. defined is needed because the rest of the line is scanned as
// tokens too, as in "#if defined(X)".
const char* const kGlslDirectives[] = {
    "version", "define", "defined", "undef", "if", "else", "ifdef", "ifndef", "elif", "endif", "pragma", "error",
    "include", "vertex", "fragment", nullptr,
};

// ---- C and C++ -------------------------------------------------------------------------
const char* const kCKeywords[] = {
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
    "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
    "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while", "_Alignas",
    "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Static_assert",
    "_Thread_local", nullptr,
};
// Each word here is in kCKeywords as well, and this list is looked up first, so int is class 8
// while return, found only in kCKeywords, is class 5. Taking a word out of this table moves it to
// class 5; to become a plain identifier it has to leave both.
const char* const kCKeywords2[] = {
    "auto", "char", "const", "double", "enum", "extern", "float", "inline", "int", "long", "register", "restrict",
    "short", "signed", "sizeof", "static", "struct", "typedef", "union", "unsigned", "void", "volatile", "_Alignas",
    "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic", "_Imaginary", "_Noreturn", "_Thread_local", nullptr,
};
const char* const kCDeclarators[] = {"struct", "enum", "define", "ifdef", "ifndef", "pragma", nullptr};
// Class 11, looked up last, for both C and C++. None of these names is in another C or C++ list,
// so nothing ahead hides them.
const char* const kCTypeNames[] = {
    "int8_t", "uint8_t", "int16_t", "uint16_t", "int32_t", "uint32_t", "int64_t", "uint64_t", "intptr_t",
    "uintptr_t", "ptrdiff_t", "size_t", "ssize_t", "time_t", nullptr,
};
// Shared by the C and C++ scanners, so a word added here changes both.
const char* const kCDirectives[] = {
    "define", "defined", "undef", "if", "else", "ifdef", "ifndef", "elif", "endif", "pragma", "error", "include",
    nullptr,
};
// Includes the words of kCppKeywords2; those not repeated there, such as return, namespace or
// static_assert, stay class 5. An entry must fit the scanner's 64-byte token buffer, since a
// longer identifier is never a keyword; transaction_safe_dynamic takes 24 bytes.
const char* const kCppKeywords[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "atomic_cancel", "atomic_commit", "atomic_noexcept", "auto",
    "bitand", "bitor", "bool", "break", "case", "catch", "char", "char16_t", "char32_t", "class", "compl", "concept",
    "const", "constexpr", "const_cast", "continue", "decltype", "default", "delete", "do", "double", "dynamic_cast",
    "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if", "inline", "int",
    "import", "long", "module", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "nullptr", "operator",
    "or", "or_eq", "private", "protected", "public", "register", "reinterpret_cast", "requires", "return", "short",
    "signed", "sizeof", "static", "static_assert", "static_cast", "struct", "switch", "synchronized", "template",
    "this", "thread_local", "throw", "true", "try", "typedef", "typeid", "typename", "union", "using", "unsigned",
    "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq", "override", "final", "transaction_safe",
    "transaction_safe_dynamic", nullptr,
};
// A subset of kCppKeywords that the lookup reaches first and gives class 8. In "return true" the
// two words therefore differ: 5 for return, 8 for true.
const char* const kCppKeywords2[] = {
    "auto", "bool", "char", "char16_t", "char32_t", "class", "compl", "const", "constexpr", "const_cast", "decltype",
    "double", "dynamic_cast", "enum", "explicit", "export", "extern", "false", "float", "friend", "inline", "int",
    "import", "long", "mutable", "noexcept", "nullptr", "private", "protected", "public", "register",
    "reinterpret_cast", "short", "signed", "sizeof", "static", "static_cast", "struct", "synchronized",
    "thread_local", "true", "typedef", "typeid", "typename", "union", "unsigned", "virtual", "void", "volatile",
    "wchar_t", "override", "final", nullptr,
};
// Adds namespace and class to the C set, since a brace after either opens a scope of declarations.
// namespace is absent from kCppKeywords2, so it is a declarator and class 5 at once.
const char* const kCppDeclarators[] = {
    "namespace", "struct", "class", "enum", "define", "ifdef", "ifndef", "pragma", nullptr,
};

// ---- Rust ------------------------------------------------------------------------------
const char* const kRustKeywords[] = {
    "as", "break", "const", "continue", "crate", "else", "enum", "extern", "false", "fn", "for", "if", "impl", "in",
    "let", "loop", "match", "mod", "move", "mut", "pub", "ref", "return", "self", "static", "struct", "super",
    "trait", "true", "type", "unsafe", "use", "where", "while", "async", "await", "dyn", nullptr,
};
// const, mut, pub, ref, static and self are in kRustKeywords too and take class 8 from here. The
// rest, such as Self, macro_rules and the number types, would be ordinary identifiers without this
// table. self and Self are two entries because Rust words are compared with their case.
const char* const kRustKeywords2[] = {
    "const", "mut", "pub", "ref", "macro_rules", "union", "static", "self", "Self", "i8", "u8", "i16", "u16", "i32",
    "u32", "i64", "u64", "f32", "f64", "usize", nullptr,
};
// impl stands beside struct and enum because its braces hold the members of a type.
const char* const kRustDeclarators[] = {"struct", "enum", "impl", nullptr};

// ---- C# --------------------------------------------------------------------------------
const char* const kCSharpKeywords[] = {
    "abstract", "as", "break", "case", "catch", "checked", "continue", "default", "do", "else", "event", "finally",
    "for", "foreach", "goto", "if", "in", "is", "lock", "namespace", "new", "operator", "override", "params",
    "private", "protected", "public", "return", "sizeof", "stackalloc", "switch", "this", "throw", "try", "typeof",
    "unchecked", "unsafe", "using", "virtual", "while", "var", "async", "await", nullptr,
};
// Shares no word with kCSharpKeywords, so the lookup order does not matter between the two. A word
// put into both would take class 8.
const char* const kCSharpKeywords2[] = {
    "base", "bool", "byte", "char", "class", "const", "decimal", "delegate", "double", "enum", "explicit", "extern",
    "false", "fixed", "float", "implicit", "int", "interface", "internal", "long", "null", "object", "out",
    "partial", "readonly", "ref", "sbyte", "sealed", "short", "static", "string", "struct", "true", "uint", "ulong",
    "ushort", "void", "volatile", "nameof", nullptr,
};
// if and else are in kCSharpKeywords too and get class 12 only on a directive line. line, region
// and warning are in no other C# list, so a variable called line stays an ordinary identifier in
// code.
const char* const kCSharpDirectives[] = {
    "if", "else", "elif", "endif", "nullable", "define", "undef", "region", "endregion", "error", "warning", "line",
    "pragma", nullptr,
};

// ---- Pascal ----------------------------------------------------------------------------
const char* const kPascalKeywords[] = {
    "and", "asm", "begin", "break", "case", "constructor", "continue", "destructor", "div", "do", "downto", "else",
    "end", "file", "for", "function", "goto", "if", "implementation", "in", "inline", "interface", "label", "mod",
    "not", "of", "on", "operator", "or", "procedure", "program", "repeat", "shl", "shr", "then", "to", "type",
    "unit", "until", "uses", "var", "while", "with", "xor", nullptr,
};
// Entries are in lower case because source words are folded to lower case before the lookup: Nil
// and NIL both find nil. Keep new entries that way.
const char* const kPascalKeywords2[] = {
    "array", "const", "false", "nil", "object", "packed", "record", "set", "string", "true", nullptr,
};

// ---- Lua -------------------------------------------------------------------------------
const char* const kLuaKeywords[] = {
    "and", "break", "do", "else", "elseif", "end", "for", "function", "goto", "if", "in", "not", "or", "repeat",
    "return", "then", "until", "while", nullptr,
};
// None of these is in kLuaKeywords. Case counts in Lua, so Nil or TRUE is an ordinary identifier.
const char* const kLuaKeywords2[] = {"local", "nil", "true", "false", nullptr};

// ---- JavaScript ------------------------------------------------------------------------
const char* const kJavaScriptKeywords[] = {
    "arguments", "await", "break", "case", "catch", "continue", "debugger", "default", "delete", "do", "else",
    "enum", "eval", "finally", "for", "function", "goto", "if", "import", "in", "instanceof", "let", "native", "new",
    "package", "return", "super", "switch", "synchronized", "this", "throw", "throws", "try", "typeof", "var",
    "while", "with", "yield", nullptr,
};
// No word is in both JavaScript lists: import is class 5 from the first, export class 8 from this
// one. To give a word of this table class 5, move it; adding it to the first table as well would
// leave it at class 8.
const char* const kJavaScriptKeywords2[] = {
    "abstract", "boolean", "byte", "char", "class", "const", "double", "export", "extends", "false", "final",
    "float", "implements", "int", "interface", "long", "null", "private", "protected", "public", "short", "static",
    "transient", "true", "void", "volatile", nullptr,
};

// ---- Python ----------------------------------------------------------------------------
const char* const kPythonKeywords[] = {
    "and", "as", "assert", "break", "class", "continue", "def", "del", "elif", "else", "except", "exec", "finally",
    "for", "from", "if", "import", "in", "is", "not", "or", "pass", "print", "raise", "return", "try", "while",
    "with", "yield", nullptr,
};
// A listed word wins over the rule that a name before "(" is a function, so "print(x)" gives print
// class 5 from the table above, and "lambda (" would still be class 8.
const char* const kPythonKeywords2[] = {"global", "lambda", nullptr};

// ---- x86 assembly ----------------------------------------------------------------------
const char* const kAsmKeywords[] = {
    "aaa", "aad", "aam", "aas", "adc", "add", "and", "call", "cbw", "clc", "cld", "cli", "cmc", "cmp", "cmpsb",
    "cmpsw", "cwd", "daa", "das", "dec", "div", "esc", "hlt", "idiv", "imul", "in", "inc", "int", "into", "iret",
    "ja", "jae", "jb", "jbe", "jc", "jcxz", "je", "jg", "jge", "jl", "jle", "jmp", "jna", "jnae", "jnb", "jnbe",
    "jnc", "jne", "jng", "jnge", "jnl", "jnle", "jno", "jnp", "jns", "jnz", "jo", "jp", "jpe", "jpo", "js", "jz",
    "lahf", "lds", "lea", "les", "lock", "lodsb", "lodsw", "loop", "loope", "loopne", "loopnz", "loopz", "mov",
    "movsb", "movsw", "mul", "neg", "nop", "not", "or", "out", "pop", "popf", "push", "pushf", "rcl", "rcr", "rep",
    "repe", "repne", "repnz", "repz", "ret", "retn", "retf", "rol", "ror", "sahf", "sal", "sar", "sbb", "scasb",
    "scasw", "shl", "shr", "stc", "std", "sti", "stosb", "stosw", "sub", "test", "wait", "xchg", "xlat", "xlatb",
    "xor", "bound", "enter", "ins", "insb", "insw", "leave", "outs", "outsb", "outsw", "popa", "pusha", "arpl",
    "clts", "lar", "lgdt", "lidt", "lldt", "lmsw", "loadall", "lsl", "ltr", "sgdt", "sidt", "sldt", "smsw", "str",
    "verr", "verw", "bsf", "bsr", "bt", "btc", "btr", "bts", "cdq", "cmpsd", "cwde", "insd", "iretd", "iretw",
    "jecxz", "lfs", "lgs", "lss", "lodsd", "loopd", "looped", "loopw", "movsd", "movsx", "movzx", "outsd", "popad",
    "popfd", "pushad", "pushfd", "scasd", "seta", "setae", "setb", "setbe", "setc", "sete", "setg", "setge", "setl",
    "setle", "setna", "setnae", "setnb", "setnbe", "setnc", "setne", "setng", "setnge", "setnl", "setnle", "setno",
    "setnp", "setns", "setnz", "seto", "setp", "setpe", "setpo", "sets", "setz", "shld", "shrd", "stosd", "bswap",
    "cmpxchg", "invd", "invlpg", "wbinvd", "xadd", "cpuid", "cmpxchg8b", "rdmsr", "rdtsc", "wrmsr", "rsm", "rdpmc",
    "ud2", "ud0", "ud1", "cmova", "cmovae", "cmovb", "cmovbe", "cmovc", "cmove", "cmovg", "cmovge", "cmovl",
    "cmovle", "cmovna", "cmovnae", "cmovnb", "cmovnbe", "cmovnc", "cmovne", "cmovng", "cmovnge", "cmovnl",
    "cmovnle", "cmovno", "cmovnp", "cmovns", "cmovnz", "cmovo", "cmovp", "cmovpe", "cmovpo", "cmovs", "cmovz",
    "sysenter", "sysexit", "syscall", "sysret", "fxsave", "fxrstor", "f2xm1", "fabs", "fadd", "faddp", "fbld",
    "fbstp", "fchs", "fclex", "fcom", "fcomp", "fcompp", "fdecstp", "fdisi", "fdiv", "fdivp", "fdivr", "fdivrp",
    "feni", "ffree", "fiadd", "ficom", "ficomp", "fidiv", "fidivr", "fild", "fimul", "fincstp", "finit", "fist",
    "fistp", "fisub", "fisubr", "fld", "fld1", "fldcw", "fldenv", "fldl2e", "fldl2t", "fldlg2", "fldln2", "fldpi",
    "fldz", "fmul", "fmulp", "fnclex", "fndisi", "fneni", "fninit", "fnop", "fnsave", "fnstcw", "fnstenv", "fnstsw",
    "fpatan", "fprem", "fptan", "frndint", "frstor", "fsave", "fscale", "fsqrt", "fst", "fstcw", "fstenv", "fstp",
    "fstsw", "fsub", "fsubp", "fsubr", "fsubrp", "ftst", "fwait", "fxam", "fxch", "fxtract", "fyl2x", "fyl2xp1",
    "fsetpm", "fcos", "fprem1", "fsin", "fsincos", "fucom", "fucomp", "fucompp", "fcmovb", "fcmovbe", "fcmove",
    "fcmovnb", "fcmovnbe", "fcmovne", "fcmovnu", "fcmovu", "fcomi", "fcomip", "fucomi", "fucomip", "fisttp",
    "ffreep", "emms", "movd", "movq", "packssdw", "packsswb", "packuswb", "paddb", "paddd", "paddsb", "paddsw",
    "paddusb", "paddusw", "paddw", "pand", "pandn", "pcmpeqb", "pcmpeqd", "pcmpeqw", "pcmpgtb", "pcmpgtd",
    "pcmpgtw", "pmaddwd", "pmulhw", "pmullw", "por", "pslld", "psllq", "psllw", "psrad", "psraw", "psrld", "psrlq",
    "psrlw", "psubb", "psubd", "psubsb", "psubsw", "psubusb", "psubusw", "psubw", "punpckhbw", "punpckhdq",
    "punpckhwd", "punpcklbw", "punpckldq", "punpcklwd", "pxor", "femms", "pavgusb", "pf2id", "pfacc", "pfadd",
    "pfcmpeq", "pfcmpge", "pfcmpgt", "pfmax", "pfmin", "pfmul", "pfrcp", "pfrcpit1", "pfrcpit2", "pfrsqit1",
    "pfrsqrt", "pfsub", "pfsubr", "pi2fd", "pmulhrw", "prefetch", "prefetchw", "addps", "addss", "andnps", "andps",
    "cmpps", "cmpss", "comiss", "cvtpi2ps", "cvtps2pi", "cvtsi2ss", "cvtss2si", "cvttps2pi", "cvttss2si", "divps",
    "divss", "ldmxcsr", "maxps", "maxss", "minps", "minss", "movaps", "movhlps", "movhps", "movlhps", "movlps",
    "movmskps", "movntps", "movss", "movups", "mulps", "mulss", "orps", "rcpps", "rcpss", "rsqrtps", "rsqrtss",
    "shufps", "sqrtps", "sqrtss", "stmxcsr", "subps", "subss", "ucomiss", "unpckhps", "unpcklps", "xorps", "pavgb",
    "pavgw", "pextrw", "pinsrw", "pmaxsw", "pmaxub", "pminsw", "pminub", "pmovmskb", "pmulhuw", "psadbw", "pshufw",
    "maskmovq", "movntq", "prefetchnta", "prefetcht0", "prefetcht1", "prefetcht2", "sfence", "addpd", "addsd",
    "andnpd", "andpd", "cmppd", "clflush", "comisd", "cvtdq2pd", "cvtdq2ps", "cvtpd2dq", "cvtpd2pi", "cvtpd2ps",
    "cvtpi2pd", "cvtps2dq", "cvtps2pd", "cvtsd2si", "cvtsd2ss", "cvtsi2sd", "cvtss2sd", "cvttpd2dq", "cvttpd2pi",
    "cvttps2dq", "cvttsd2si", "divpd", "divsd", "lfence", "maskmovdqu", "maxpd", "maxsd", "mfence", "minpd",
    "minsd", "movapd", "movdq2q", "movdqa", "movdqu", "movhpd", "movlpd", "movmskpd", "movntdq", "movnti",
    "movntpd", "movq2dq", "movupd", "mulpd", "mulsd", "orpd", "paddq", "pause", "pmuludq", "pshufd", "pshufhw",
    "pshuflw", "pslldq", "psrldq", "psubq", "punpckhqdq", "punpcklqdq", "shufpd", "sqrtpd", "sqrtsd", "subpd",
    "subsd", "ucomisd", "unpckhpd", "unpcklpd", "xorpd", "addsubpd", "addsubps", "haddpd", "haddps", "hsubpd",
    "hsubps", "lddqu", "monitor", "movddup", "movshdup", "movsldup", "mwait", "pabsb", "pabsd", "pabsw", "palignr",
    "phaddd", "phaddsw", "phaddw", "phsubd", "phsubsw", "phsubw", "pmaddubsw", "pmulhrsw", "pshufb", "psignb",
    "psignd", "psignw", "blendpd", "blendps", "blendvpd", "blendvps", "dppd", "dpps", "extractps", "insertps",
    "movntdqa", "mpsadbw", "packusdw", "pblendvb", "pblendw", "pcmpeqq", "pextrb", "pextrd", "pextrq", "phminposuw",
    "pinsrb", "pinsrd", "pinsrq", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pminsb", "pminsd", "pminud", "pminuw",
    "pmovsxbd", "pmovsxbq", "pmovsxbw", "pmovsxdq", "pmovsxwd", "pmovsxwq", "pmovzxbd", "pmovzxbq", "pmovzxbw",
    "pmovzxdq", "pmovzxwd", "pmovzxwq", "pmuldq", "pmulld", "ptest", "roundpd", "roundps", "roundsd", "roundss",
    "crc32", "pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "pcmpgtq", "popcnt", "lzcnt", "tzcnt", "aesdec",
    "aesdeclast", "aesenc", "aesenclast", "aesimc", "aeskeygenassist", "pclmulqdq", "cdqe", "cqo", "cmpsq",
    "cmpxchg16b", "iretq", "jrcxz", "lodsq", "movsxd", "movsq", "popfq", "pushfq", "scasq", "stosq", "swapgs",
    "rdtscp", "vaddpd", "vaddps", "vaddsd", "vaddss", "vaddsubpd", "vaddsubps", "vandnpd", "vandnps", "vandpd",
    "vandps", "vblendpd", "vblendps", "vblendvpd", "vblendvps", "vbroadcastf128", "vbroadcastsd", "vbroadcastss",
    "vcmppd", "vcmpps", "vcmpsd", "vcmpss", "vcomisd", "vcomiss", "vcvtdq2pd", "vcvtdq2ps", "vcvtpd2dq",
    "vcvtpd2ps", "vcvtps2dq", "vcvtps2pd", "vcvtsd2si", "vcvtsd2ss", "vcvtsi2sd", "vcvtsi2ss", "vcvtss2sd",
    "vcvtss2si", "vcvttpd2dq", "vcvttps2dq", "vcvttsd2si", "vcvttss2si", "vdivpd", "vdivps", "vdivsd", "vdivss",
    "vdppd", "vdpps", "vextractf128", "vextractps", "vhaddpd", "vhaddps", "vhsubpd", "vhsubps", "vinsertf128",
    "vinsertps", "vlddqu", "vldmxcsr", "vmaskmovdqu", "vmaskmovpd", "vmaskmovps", "vmaxpd", "vmaxps", "vmaxsd",
    "vmaxss", "vminpd", "vminps", "vminsd", "vminss", "vmovapd", "vmovaps", "vmovd", "vmovddup", "vmovdqa",
    "vmovdqu", "vmovhlps", "vmovhpd", "vmovhps", "vmovlhps", "vmovlpd", "vmovlps", "vmovmskpd", "vmovmskps",
    "vmovntdq", "vmovntdqa", "vmovntpd", "vmovntps", "vmovq", "vmovsd", "vmovshdup", "vmovsldup", "vmovss",
    "vmovupd", "vmovups", "vmpsadbw", "vmulpd", "vmulps", "vmulsd", "vmulss", "vorpd", "vorps", "vpabsb", "vpabsd",
    "vpabsw", "vpackssdw", "vpacksswb", "vpackusdw", "vpackuswb", "vpaddb", "vpaddd", "vpaddq", "vpaddsb",
    "vpaddsw", "vpaddusb", "vpaddusw", "vpaddw", "vpalignr", "vpand", "vpandn", "vpavgb", "vpavgw", "vpblendvb",
    "vpblendw", "vpcmpeqb", "vpcmpeqd", "vpcmpeqq", "vpcmpeqw", "vpcmpestri", "vpcmpestrm", "vpcmpgtb", "vpcmpgtd",
    "vpcmpgtq", "vpcmpgtw", "vpcmpistri", "vpcmpistrm", "vperm2f128", "vpermilpd", "vpermilps", "vpextrb",
    "vpextrd", "vpextrq", "vpextrw", "vphaddd", "vphaddsw", "vphaddw", "vphminposuw", "vphsubd", "vphsubsw",
    "vphsubw", "vpinsrb", "vpinsrd", "vpinsrq", "vpinsrw", "vpmaddubsw", "vpmaddwd", "vpmaxsb", "vpmaxsd",
    "vpmaxsw", "vpmaxub", "vpmaxud", "vpmaxuw", "vpminsb", "vpminsd", "vpminsw", "vpminub", "vpminud", "vpminuw",
    "vpmovmskb", "vpmovsxbd", "vpmovsxbq", "vpmovsxbw", "vpmovsxdq", "vpmovsxwd", "vpmovsxwq", "vpmovzxbd",
    "vpmovzxbq", "vpmovzxbw", "vpmovzxdq", "vpmovzxwd", "vpmovzxwq", "vpmuldq", "vpmulhrsw", "vpmulhuw", "vpmulhw",
    "vpmulld", "vpmullw", "vpmuludq", "vpor", "vpsadbw", "vpshufb", "vpshufd", "vpshufhw", "vpshuflw", "vpsignb",
    "vpsignd", "vpsignw", "vpslld", "vpslldq", "vpsllq", "vpsllw", "vpsrad", "vpsraw", "vpsrld", "vpsrldq",
    "vpsrlq", "vpsrlw", "vpsubb", "vpsubd", "vpsubq", "vpsubsb", "vpsubsw", "vpsubusb", "vpsubusw", "vpsubw",
    "vptest", "vpunpckhbw", "vpunpckhdq", "vpunpckhqdq", "vpunpckhwd", "vpunpcklbw", "vpunpckldq", "vpunpcklqdq",
    "vpunpcklwd", "vpxor", "vrcpps", "vrcpss", "vroundpd", "vroundps", "vroundsd", "vroundss", "vrsqrtps",
    "vrsqrtss", "vshufpd", "vshufps", "vsqrtpd", "vsqrtps", "vsqrtsd", "vsqrtss", "vstmxcsr", "vsubpd", "vsubps",
    "vsubsd", "vsubss", "vtestpd", "vtestps", "vucomisd", "vucomiss", "vunpckhpd", "vunpckhps", "vunpcklpd",
    "vunpcklps", "vxorpd", "vxorps", "vzeroall", "vzeroupper", "vbroadcasti128", "vextracti128", "vinserti128",
    "vpblendd", "vpbroadcastb", "vpbroadcastd", "vpbroadcastq", "vpbroadcastw", "vperm2i128", "vpermd", "vpermpd",
    "vpermps", "vpermq", "vpmaskmovd", "vpmaskmovq", "vpsllvd", "vpsllvq", "vpsravd", "vpsrlvd", "vpsrlvq",
    "vgatherdpd", "vgatherdps", "vgatherqpd", "vgatherqps", "vpgatherdd", "vpgatherdq", "vpgatherqd", "vpgatherqq",
    "vfmadd132pd", "vfmadd132ps", "vfmadd132sd", "vfmadd132ss", "vfmadd213pd", "vfmadd213ps", "vfmadd213sd",
    "vfmadd213ss", "vfmadd231pd", "vfmadd231ps", "vfmadd231sd", "vfmadd231ss", "vfmsub132pd", "vfmsub132ps",
    "vfmsub132sd", "vfmsub132ss", "vfmsub213pd", "vfmsub213ps", "vfmsub213sd", "vfmsub213ss", "vfmsub231pd",
    "vfmsub231ps", "vfmsub231sd", "vfmsub231ss", "vfnmadd132pd", "vfnmadd132ps", "vfnmadd132sd", "vfnmadd132ss",
    "vfnmadd213pd", "vfnmadd213ps", "vfnmadd213sd", "vfnmadd213ss", "vfnmadd231pd", "vfnmadd231ps", "vfnmadd231sd",
    "vfnmadd231ss", "vfnmsub132pd", "vfnmsub132ps", "vfnmsub132sd", "vfnmsub132ss", "vfnmsub213pd", "vfnmsub213ps",
    "vfnmsub213sd", "vfnmsub213ss", "vfnmsub231pd", "vfnmsub231ps", "vfnmsub231sd", "vfnmsub231ss",
    "vfmaddsub132pd", "vfmaddsub132ps", "vfmaddsub213pd", "vfmaddsub213ps", "vfmaddsub231pd", "vfmaddsub231ps",
    "vfmsubadd132pd", "vfmsubadd132ps", "vfmsubadd213pd", "vfmsubadd213ps", "vfmsubadd231pd", "vfmsubadd231ps",
    "andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx", "shlx", "shrx",
    "adcx", "adox", "rdrand", "rdseed", "movbe", "xgetbv", "xsetbv", "xsave", "xsaveopt", "xrstor", "xsavec",
    "xsaves", "xrstors", "vmcall", "vmclear", "vmlaunch", "vmptrld", "vmptrst", "vmread", "vmresume", "vmwrite",
    "vmxoff", "vmxon", "invept", "invvpid", "vmfunc", "clac", "stac", "clflushopt", "clwb", "sha1msg1", "sha1msg2",
    "sha1nexte", "sha1rnds4", "sha256msg1", "sha256msg2", "sha256rnds2", "xbegin", "xend", "xabort", "xtest",
    "rdfsbase", "rdgsbase", "wrfsbase", "wrgsbase", "rdpid", "ptwrite", "invpcid", "kaddb", "kaddd", "kaddq",
    "kaddw", "kandb", "kandd", "kandnb", "kandnd", "kandnq", "kandnw", "kandq", "kandw", "kmovb", "kmovd", "kmovq",
    "kmovw", "knotb", "knotd", "knotq", "knotw", "korb", "kord", "korq", "kortestb", "kortestd", "kortestq",
    "kortestw", "korw", "kshiftlb", "kshiftld", "kshiftlq", "kshiftlw", "kshiftrb", "kshiftrd", "kshiftrq",
    "kshiftrw", "ktestb", "ktestd", "ktestq", "ktestw", "kunpckbw", "kunpckdq", "kunpckwd", "kxnorb", "kxnord",
    "kxnorq", "kxnorw", "kxorb", "kxord", "kxorq", "kxorw", "valignd", "valignq", "vblendmpd", "vblendmps",
    "vbroadcastf32x4", "vbroadcastf64x4", "vbroadcasti32x4", "vbroadcasti64x4", "vcompresspd", "vcompressps",
    "vcvtpd2udq", "vcvtps2udq", "vcvtsd2usi", "vcvtss2usi", "vcvttpd2udq", "vcvttps2udq", "vcvttsd2usi",
    "vcvttss2usi", "vcvtudq2pd", "vcvtudq2ps", "vcvtusi2sd", "vcvtusi2ss", "vexpandpd", "vexpandps",
    "vextractf32x4", "vextractf64x4", "vextracti32x4", "vextracti64x4", "vfixupimmpd", "vfixupimmps", "vgetexppd",
    "vgetexpps", "vgetmantpd", "vgetmantps", "vinsertf32x4", "vinsertf64x4", "vinserti32x4", "vinserti64x4",
    "vmovdqa32", "vmovdqa64", "vmovdqu8", "vmovdqu16", "vmovdqu32", "vmovdqu64", "vpandd", "vpandnd", "vpandnq",
    "vpandq", "vpblendmd", "vpblendmq", "vpcmpd", "vpcmpq", "vpcmpud", "vpcmpuq", "vpcompressd", "vpcompressq",
    "vpermi2d", "vpermi2pd", "vpermi2ps", "vpermi2q", "vpermt2d", "vpermt2pd", "vpermt2ps", "vpermt2q", "vpexpandd",
    "vpexpandq", "vpmaxsq", "vpmaxuq", "vpminsq", "vpminuq", "vpmovdb", "vpmovdw", "vpmovqb", "vpmovqd", "vpmovqw",
    "vpord", "vporq", "vprold", "vprolq", "vprolvd", "vprolvq", "vprord", "vprorq", "vprorvd", "vprorvq",
    "vpscatterdd", "vpscatterdq", "vpscatterqd", "vpscatterqq", "vpsraq", "vpsravq", "vpternlogd", "vpternlogq",
    "vptestmd", "vptestmq", "vptestnmd", "vptestnmq", "vpxord", "vpxorq", "vrcp14pd", "vrcp14ps", "vrndscalepd",
    "vrndscaleps", "vrsqrt14pd", "vrsqrt14ps", "vscalefpd", "vscalefps", "vscatterdpd", "vscatterdps",
    "vscatterqpd", "vscatterqps", "vshuff32x4", "vshuff64x2", "vshufi32x4", "vshufi64x2", nullptr,
};

// Operand sizes, assembler directives and registers, which sets operands apart from mnemonics: in
// "mov eax, 1" mov is class 5 and eax class 8. st is listed beside st0 to st7 because of the form
// "st(0)": unlisted, it would be taken for a function. The low bytes of r8 to r15 go by two names,
// r8b and r8l, and both are here. do defines data in this language and is no loop.
const char* const kAsmKeywords2[] = {
    "tbyte", "byte", "word", "dword", "qword", "mmword", "oword", "xmmword", "ymmword", "zmmword", "ptr", "short",
    "near", "far", "bits", "cpu", "align", "alignb", "public", "segment", "ends", "section", "global", "extern",
    "default", "rel", "abs", "db", "dw", "dd", "dq", "dt", "do", "dy", "dz", "resb", "resw", "resd", "resq", "rest",
    "reso", "resy", "resz", "equ", "times", "incbin", "org", "absolute", "common", "static", "proc", "endp",
    "macro", "endm", "struc", "endstruc", "istruc", "iend", "at", "use16", "use32", "use64", "offset", "assume",
    "model", "flat", "stdcall", "cdecl", "invoke", "local", "label", "type", "sizeof", "lengthof", "include",
    "includelib", "end", "data", "text", "bss", "rdata", "code", "const", "stack", "fword", "sbyte", "sword",
    "sdword", "real4", "real8", "real10", "dup", "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rsp", "rbp", "r8", "r9",
    "r10", "r11", "r12", "r13", "r14", "r15", "eax", "ebx", "ecx", "edx", "esi", "edi", "esp", "ebp", "r8d", "r9d",
    "r10d", "r11d", "r12d", "r13d", "r14d", "r15d", "ax", "bx", "cx", "dx", "si", "di", "sp", "bp", "r8w", "r9w",
    "r10w", "r11w", "r12w", "r13w", "r14w", "r15w", "al", "bl", "cl", "dl", "sil", "dil", "spl", "bpl", "ah", "bh",
    "ch", "dh", "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b", "r8l", "r9l", "r10l", "r11l", "r12l",
    "r13l", "r14l", "r15l", "cs", "ds", "es", "fs", "gs", "ss", "rip", "eip", "ip", "rflags", "eflags", "flags",
    "cr0", "cr2", "cr3", "cr4", "cr8", "dr0", "dr1", "dr2", "dr3", "dr6", "dr7", "st", "st0", "st1", "st2", "st3",
    "st4", "st5", "st6", "st7", "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7", "xmm0", "xmm1", "xmm2",
    "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
    "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27",
    "xmm28", "xmm29", "xmm30", "xmm31", "ymm0", "ymm1", "ymm2", "ymm3", "ymm4", "ymm5", "ymm6", "ymm7", "ymm8",
    "ymm9", "ymm10", "ymm11", "ymm12", "ymm13", "ymm14", "ymm15", "ymm16", "ymm17", "ymm18", "ymm19", "ymm20",
    "ymm21", "ymm22", "ymm23", "ymm24", "ymm25", "ymm26", "ymm27", "ymm28", "ymm29", "ymm30", "ymm31", "zmm0",
    "zmm1", "zmm2", "zmm3", "zmm4", "zmm5", "zmm6", "zmm7", "zmm8", "zmm9", "zmm10", "zmm11", "zmm12", "zmm13",
    "zmm14", "zmm15", "zmm16", "zmm17", "zmm18", "zmm19", "zmm20", "zmm21", "zmm22", "zmm23", "zmm24", "zmm25",
    "zmm26", "zmm27", "zmm28", "zmm29", "zmm30", "zmm31", "k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", nullptr,
};

}  // namespace

// The base constructor has already set up the engine's script language, so this body states only
// the differences. m_slashState stays at 1 for C comments and m_directives at 1, without which
// m_directiveLines would have no directive to act on.
GlslHighlighter::GlslHighlighter() {
    // kNoSeparator is 0xFFFFFFFF, a value no byte can equal, so nothing joins two groups of
    // digits: the number in 1'000 ends before the apostrophe.
    m_digitSeparator = kNoSeparator;
    m_tripleQuotes = 0;
    // Has the words after the "#" looked up one by one; with 0 the line would be a single run and
    // kGlslDirectives would have nothing to match.
    m_directiveLines = 1;
    // SetWords replaces all five lists at once. The two nulls empty keywords2 and keywords3, so no
    // word of the script language is left in them, and outside directives the GLSL keywords, types
    // included, are class 5.
    SetWords(kGlslKeywords, nullptr, kGlslDeclarators, nullptr, kGlslDirectives);
}

CHighlighter::CHighlighter() {
    m_digitSeparator = kNoSeparator;
    // Adjacent strings join in C, so """a" is an empty string followed by "a". Taken as a triple
    // quote, its start would swallow the code up to the next three quotes.
    m_tripleQuotes = 0;
    m_directiveLines = 1;
    // The arguments go in the order keywords, keywords2, declarators, keywords3, directives, which
    // is not the lookup order. All five have the same type, so two tables swapped here would still
    // compile and only give wrong classes.
    SetWords(kCKeywords, kCKeywords2, kCDeclarators, kCTypeNames, kCDirectives);
}

// m_digitSeparator keeps the apostrophe, so 1'000'000 is one number in C++, unlike in the C
// scanner.
CppHighlighter::CppHighlighter() {
    // A raw string ends only at its own delimiter: R"x(a)" b)x" goes on past the first )" and
    // closes at )x". Read as an ordinary string it would end at the quote after a) and its tail
    // would be scanned as code.
    m_rawStrings = 1;
    m_tripleQuotes = 0;
    m_directiveLines = 1;
    SetWords(kCppKeywords, kCppKeywords2, kCppDeclarators, kCTypeNames, kCDirectives);
}

RustHighlighter::RustHighlighter() {
    // In Rust a "#" begins an attribute such as #[test], which must not be taken for a directive.
    m_directives = 0;
    // With directives off, this gives the "#" its meaning: in #[test] it is punctuation and test
    // is an identifier.
    m_hashPunct = 1;
    // Without the lifetime rule the apostrophe in &'a str would open a character literal.
    m_rustRules = 1;
    m_nestedComments = 1;
    SetWords(kRustKeywords, kRustKeywords2, kRustDeclarators, nullptr, nullptr);
}

// m_tripleQuotes is left on, as C# has """ strings of its own.
CSharpHighlighter::CSharpHighlighter() {
    m_directiveLines = 1;
    // A quote inside such a string is written twice, so @"a""b" is one string, and a backslash is
    // an ordinary character: @"C:\dir\" ends at its last quote.
    m_verbatimStrings = 1;
    // With no declarator table, class and struct get their class 8 from kCSharpKeywords2 and tell
    // the bracket tracker nothing.
    SetWords(kCSharpKeywords, kCSharpKeywords2, nullptr, nullptr, kCSharpDirectives);
}

PascalHighlighter::PascalHighlighter() {
    m_tripleQuotes = 0;
    m_directives = 0;
    // Pascal writes a character by its code as #13, which becomes punctuation and then the number
    // 13.
    m_hashPunct = 1;
    // "{" opens a comment here and not a block; Pascal's blocks are the words begin and end. The
    // same flag has 'it''s' read as one string with a doubled quote inside.
    m_braceComments = 1;
    m_caseInsensitive = 1;
    SetWords(kPascalKeywords, kPascalKeywords2, nullptr, nullptr, nullptr);
}

LuaHighlighter::LuaHighlighter() {
    m_tripleQuotes = 0;
    // "#" is Lua's length operator, as in #t.
    m_directives = 0;
    // State 6 treats the slash as punctuation. With state 1 the floor division a // b would become
    // a comment from the slashes on.
    m_slashState = 6;
    // "--" has to be told from "--[[": the first stops with its line, the second runs to "]]",
    // over several lines if need be. A "[[" with no dashes before it is a long string.
    m_dashComments = 1;
    SetWords(kLuaKeywords, kLuaKeywords2, nullptr, nullptr, nullptr);
}

JavaScriptHighlighter::JavaScriptHighlighter() {
    m_tripleQuotes = 0;
    // In JavaScript a "#" marks a private member, as in this.#count.
    m_directives = 0;
    // A template string may span lines, so being inside one has to be carried in the line state.
    m_backtickStrings = 1;
    // Makes $el and a$b one identifier each, looked up whole; $if is therefore not the keyword if.
    m_dollarIdents = 1;
    SetWords(kJavaScriptKeywords, kJavaScriptKeywords2, nullptr, nullptr, nullptr);
}

// m_tripleQuotes is left on because docstrings need it.
PythonHighlighter::PythonHighlighter() {
    // The "#" belongs to m_hashComments below, so it must not open a directive as well.
    m_directives = 0;
    m_slashState = 6;
    m_hashComments = 1;
    // Takes the prefix into the string, so rb"x" is one string and not an identifier rb in front
    // of one. An f with no quote after it, as in f(x), is still a name.
    m_stringPrefixes = 1;
    SetWords(kPythonKeywords, kPythonKeywords2, nullptr, nullptr, nullptr);
}

// A scanner with no words of its own: identifiers are class 4, or a function when "(" follows.
// Directives stay on, and as m_directiveLines is 0 a directive line is one run.
PlainKeywordHighlighter::PlainKeywordHighlighter() {
    m_digitSeparator = kNoSeparator;
    m_tripleQuotes = 0;
    // SetWords is public in the base class, so lists can still be given after construction; this
    // call removes the script language's words.
    SetWords(nullptr, nullptr, nullptr, nullptr, nullptr);
}

AsmHighlighter::AsmHighlighter() {
    m_digitSeparator = kNoSeparator;
    m_directives = 0;
    m_slashState = 6;
    m_semicolonComments = 1;
    // Settles "#" and "@" as punctuation, now that directives are off, and reads $0FF as one hex
    // number.
    m_asmRules = 1;
    // Names such as .loop or .text are one identifier. Without this the dot would stand alone and
    // loop would be found as a mnemonic.
    m_dottedIdents = 1;
    // MOV EAX finds mov and eax; both assembly tables are in lower case to fit this lookup.
    m_caseInsensitive = 1;
    SetWords(kAsmKeywords, kAsmKeywords2, nullptr, nullptr, nullptr);
}

// Feed below goes by digits and words alone and reads neither the separator nor the lists set
// here.
NumberHighlighter::NumberHighlighter() {
    m_digitSeparator = kNoSeparator;
    SetWords(nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The in-word flag lives in the scanner state, so a line starts from what the last one left.
u32 NumberHighlighter::Feed(i32 c, i32, i32) {
    // Taken before m_pending changes, so each call returns the class stored by the one before. For
    // "a 7" the call with 7 returns the class of the space; the class of 7 comes with the next
    // call, so the last byte needs one call more.
    u32 answer = m_pending;
    bool digit = Ascii::IsDigit(c);
    bool word = WordRule::IsAsciiWordStart(c);
    // A digit counts only outside a word. In "x1 23" the x sets state 1, so the 1 is no number;
    // the space sets 0 again, and 2 and 3 are both numbers.
    if (digit && m_state.state == 0) {
        // The state stays 0, which lets the next digit take this branch too. 1.5 gives two numbers
        // around a default point, and in 0x1F only the 0 is a number, since x starts a word.
        m_pending = SyntaxClass::kNumber;
    } else if (word || digit) {
        // Reached by a letter, or by a digit inside a word, so v2b stays one word to its end.
        m_state.state = 1;
        m_pending = SyntaxClass::kDefault;
    } else {
        // Any other byte ends the word. Without this reset, digits would stay default from the
        // first letter on, in later lines too.
        m_state.state = 0;
        m_pending = SyntaxClass::kDefault;
    }
    return answer;
}
