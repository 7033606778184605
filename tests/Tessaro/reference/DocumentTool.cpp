// Test helper for the format checks against the independent implementation
// (document_reference.py, journal_reference.py): writes or reads one document through
// DocumentFormat, or a base and its recovery journal through RecoveryJournal.
//
//   DocumentTool write <password> <text file> <document>
//   DocumentTool read <password> <document> <text file>
//   DocumentTool journal-write <password> <text file> <document> <steps file> <journal>
//   DocumentTool journal-write-for <password> <document> <steps file> <journal>
//   DocumentTool journal-read <password> <document> <journal> <steps file> [<text file>]
//
// journal-write writes the text as a base document, then a journal of the records in the
// steps file; journal-write-for writes such a journal for a base document that exists (one
// more journal of that base); journal-read writes the records the journal holds for the
// base, then the reason reading stopped, and with a text file the base's text with every
// step delivered replayed on it (TextDocument::ApplyEdits; status 1 when one does not
// apply). A steps file has one item a line, numbers in decimal and texts as "x" followed by
// their bytes in hexadecimal ("x" alone is the empty text):
//
//   record <time>
//   step <caret line> <caret char>
//   replace <line> <byte> <last line> <last byte> <text>...
//   move <line> <count> <delta>
//   permute <line> <index>...
//   expand <splits> (<line> <count>)... <text>...      (collapse alike)
//   lineend <value>
//   encoding <value>
//   stop clean|torn|damaged|other-base|other-password|no-header|short-header|
//        foreign-header|read-error|no-memory        (journal-read's last line)
//
// Exit status 0 on success, 1 when the document or journal operation fails, 2 on a usage or
// file error.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Core/Array.h"
#include "Core/Core.h"
#include "Core/String.h"
#include "IO/MemoryStream.h"
#include "Tessaro/DocumentFormat.h"
#include "Tessaro/ProtectedString.h"
#include "Tessaro/RecoveryJournal.h"
#include "Text/TextDocument.h"

namespace {

bool ReadFile(const char* path, Array<u8>& out) {
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    u8 chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        i32 at = out.Count();
        out.Resize(at + i32(n));
        memcpy(out.Data() + at, chunk, n);
    }
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool WriteFile(const char* path, const void* data, size_t n) {
    FILE* f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

// ---- Steps files ----

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

bool ParseText(const std::string& word, String& text) {
    if (word.empty() || word[0] != 'x' || word.size() % 2 != 1)
        return false;
    std::string bytes;
    for (size_t i = 1; i < word.size(); i += 2)
        bytes.push_back(char(strtol(word.substr(i, 2).c_str(), nullptr, 16)));
    text = String::FromChars(bytes.data(), i32(bytes.size()));
    return true;
}

std::string TextWord(const String& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string word = "x";
    for (i32 i = 0; i < text.Length(); ++i) {
        const u8 b = u8(text.ByteAt(i));
        word += kDigits[b >> 4];
        word += kDigits[b & 15];
    }
    return word;
}

struct ToolRecord {
    i64 time = 0;
    std::vector<TextStepEdits> steps;
};

// Parses the edit of one line; false for an unknown item or a malformed line.
bool ParseEdit(const std::vector<std::string>& w, TextEdit& e) {
    auto n = [&](size_t i) { return i32(strtol(w[i].c_str(), nullptr, 10)); };
    auto texts = [&](size_t from) {
        for (size_t i = from; i < w.size(); ++i) {
            String t;
            if (!ParseText(w[i], t))
                return false;
            e.texts.PushBack(t);
        }
        return true;
    };
    const std::string& kind = w[0];
    if (kind == "replace" && w.size() >= 5) {
        e.kind = TextEdit::kReplace;
        e.line = n(1), e.byte = n(2), e.lastLine = n(3), e.lastByte = n(4);
        return texts(5);
    }
    if (kind == "move" && w.size() == 4) {
        e.kind = TextEdit::kMoveLines;
        e.line = n(1), e.count = n(2), e.delta = n(3);
        return true;
    }
    if (kind == "permute" && w.size() >= 2) {
        e.kind = TextEdit::kPermute;
        e.line = n(1);
        for (size_t i = 2; i < w.size(); ++i)
            e.order.PushBack(n(i));
        return true;
    }
    if ((kind == "expand" || kind == "collapse") && w.size() >= 2) {
        e.kind = kind == "expand" ? TextEdit::kExpand : TextEdit::kCollapse;
        const size_t splits = size_t(n(1));
        if (w.size() < 2 + 2 * splits)
            return false;
        for (size_t i = 0; i < splits; ++i)
            e.splits.PushBack(LineSplit{n(2 + 2 * i), n(3 + 2 * i)});
        return texts(2 + 2 * splits);
    }
    if ((kind == "lineend" || kind == "encoding") && w.size() == 2) {
        e.kind = kind == "lineend" ? TextEdit::kLineEndMode : TextEdit::kEncoding;
        e.value = u32(strtoul(w[1].c_str(), nullptr, 10));
        return true;
    }
    return false;
}

bool ParseSteps(const Array<u8>& file, std::vector<ToolRecord>& records) {
    std::string all(reinterpret_cast<const char*>(file.Data()), size_t(file.Count()));
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        const std::vector<std::string> w = Words(all.substr(at, end - at));
        at = end + 1;
        if (w.empty())
            continue;
        if (w[0] == "record" && w.size() == 2) {
            records.push_back(ToolRecord());
            records.back().time = strtoll(w[1].c_str(), nullptr, 10);
        } else if (w[0] == "step" && w.size() == 3 && !records.empty()) {
            TextStepEdits step;
            step.caretLine = i32(strtol(w[1].c_str(), nullptr, 10));
            step.caretCh = i32(strtol(w[2].c_str(), nullptr, 10));
            records.back().steps.push_back(step);
        } else if (!records.empty() && !records.back().steps.empty()) {
            TextEdit e;
            if (!ParseEdit(w, e))
                return false;
            records.back().steps.back().edits.PushBack(e);
        } else {
            return false;
        }
    }
    return true;
}

std::string EditLine(const TextEdit& e) {
    std::string line;
    auto num = [&](i64 v) { line += " " + std::to_string(v); };
    auto texts = [&] {
        for (const String& t : e.texts)
            line += " " + TextWord(t);
    };
    switch (e.kind) {
    case TextEdit::kReplace:
        line = "replace";
        num(e.line), num(e.byte), num(e.lastLine), num(e.lastByte);
        texts();
        break;
    case TextEdit::kMoveLines:
        line = "move";
        num(e.line), num(e.count), num(e.delta);
        break;
    case TextEdit::kPermute:
        line = "permute";
        num(e.line);
        for (i32 v : e.order)
            num(v);
        break;
    case TextEdit::kExpand:
    case TextEdit::kCollapse:
        line = e.kind == TextEdit::kExpand ? "expand" : "collapse";
        num(e.splits.Count());
        for (const LineSplit& s : e.splits)
            num(s.line), num(s.count);
        texts();
        break;
    case TextEdit::kLineEndMode:
        line = "lineend";
        num(e.value);
        break;
    default:
        line = "encoding";
        num(e.value);
        break;
    }
    return line + "\n";
}

const char* StopName(RecoveryJournal::Stop stop) {
    using S = RecoveryJournal::Stop;
    switch (stop) {
    case S::kCleanEnd: return "clean";
    case S::kTornTail: return "torn";
    case S::kDamagedRecord: return "damaged";
    case S::kOtherBase: return "other-base";
    case S::kOtherPassword: return "other-password";
    case S::kNoHeader: return "no-header";
    case S::kShortHeader: return "short-header";
    case S::kForeignHeader: return "foreign-header";
    case S::kReadError: return "read-error";
    case S::kNoMemory: return "no-memory";
    default: return "reading";
    }
}

// ---- Commands ----

// The journal at path of the records for the base of keys.
int WriteRecords(const RecoveryJournal::Keys& keys, const std::vector<ToolRecord>& records, const char* path) {
    remove(path);
    RecoveryJournal::Writer writer;
    if (!writer.Create(String(path), keys))
        return 1;
    for (const ToolRecord& r : records) {
        Array<u8> plaintext;
        if (!RecoveryJournal::AppendTime(plaintext, r.time))
            return 1;
        for (const TextStepEdits& s : r.steps) {
            if (!RecoveryJournal::AppendStep(plaintext, s))
                return 1;
        }
        if (!writer.Append(plaintext))
            return 1;
    }
    return writer.Sync() && writer.Close() ? 0 : 1;
}

bool ReadSteps(const char* path, std::vector<ToolRecord>& records) {
    Array<u8> stepsFile;
    return ReadFile(path, stepsFile) && ParseSteps(stepsFile, records);
}

int WriteJournal(const ProtectedString& password, char** argv) {
    Array<u8> input;
    std::vector<ToolRecord> records;
    if (!ReadFile(argv[3], input) || !ReadSteps(argv[5], records))
        return 2;
    String text;
    if (input.Count() > 0)
        text.AssignRange(reinterpret_cast<const char*>(input.Data()),
                         reinterpret_cast<const char*>(input.Data()) + input.Count());
    MemoryStream document;
    if (!DocumentFormat::Write(document, text, password))
        return 1;
    if (!WriteFile(argv[4], document.GetData(), size_t(document.Size())))
        return 2;
    RecoveryJournal::Keys keys;
    if (!keys.Derive(password, static_cast<const u8*>(document.GetData())))
        return 1;
    return WriteRecords(keys, records, argv[6]);
}

int WriteJournalFor(const ProtectedString& password, char** argv) {
    std::vector<ToolRecord> records;
    if (!ReadSteps(argv[4], records))
        return 2;
    RecoveryJournal::Keys keys;
    if (!keys.DeriveFromFile(password, String(argv[3])))
        return 1;
    return WriteRecords(keys, records, argv[5]);
}

int ReadJournal(int argc, const ProtectedString& password, char** argv) {
    RecoveryJournal::Keys keys;
    if (!keys.DeriveFromFile(password, String(argv[3])))
        return 1;
    Array<u8> base;
    if (!ReadFile(argv[3], base))
        return 2;
    TextDocument document;
    MemoryStream in(base.Data(), base.Count());
    bool replayed = DocumentFormat::Read(in, password, document);
    RecoveryJournal::Reader reader;
    std::string out;
    if (reader.Open(String(argv[4]), keys)) {
        i64 time = 0;
        Array<TextStepEdits> steps;
        while (reader.Next(&time, steps)) {
            out += "record " + std::to_string(time) + "\n";
            for (const TextStepEdits& s : steps) {
                out += "step " + std::to_string(s.caretLine) + " " + std::to_string(s.caretCh) + "\n";
                for (const TextEdit& e : s.edits)
                    out += EditLine(e);
                replayed = replayed && document.ApplyEdits(s);
            }
        }
    }
    out += std::string("stop ") + StopName(reader.GetStop()) + "\n";
    if (!WriteFile(argv[5], out.data(), out.size()))
        return 2;
    if (argc < 7)
        return 0;
    if (!replayed)
        return 1;
    const String text = document.GetText();
    return WriteFile(argv[6], text.CStr(), size_t(text.Length())) ? 0 : 2;
}

int Run(int argc, char** argv) {
    ProtectedString password;
    password.Store(String(argv[2]));
    if (strcmp(argv[1], "journal-write") == 0)
        return argc == 7 ? WriteJournal(password, argv) : 2;
    if (strcmp(argv[1], "journal-write-for") == 0)
        return argc == 6 ? WriteJournalFor(password, argv) : 2;
    if (strcmp(argv[1], "journal-read") == 0)
        return argc == 6 || argc == 7 ? ReadJournal(argc, password, argv) : 2;
    if (argc != 5)
        return 2;
    Array<u8> input;
    if (!ReadFile(argv[3], input))
        return 2;
    int status = 1;
    if (strcmp(argv[1], "write") == 0) {
        String text;
        if (input.Count() > 0)
            text.AssignRange(reinterpret_cast<const char*>(input.Data()),
                             reinterpret_cast<const char*>(input.Data()) + input.Count());
        MemoryStream document;
        if (DocumentFormat::Write(document, text, password))
            status = WriteFile(argv[4], document.GetData(), size_t(document.Size())) ? 0 : 2;
    } else if (strcmp(argv[1], "read") == 0) {
        MemoryStream document(input.Data(), input.Count());
        String text;
        if (DocumentFormat::Read(document, password, text))
            status = WriteFile(argv[4], text.CStr(), size_t(text.Length())) ? 0 : 2;
    } else {
        status = 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    Core::Init(nullptr);
    int status = Run(argc, argv);
    Core::Shutdown();
    return status;
}
