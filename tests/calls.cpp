// The calls: what a program is expected to make, and how two runs differ.
#include "harness.h"
#include "programs.h"

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace ferry_test {

// Prints a call in the form read(3, 4096) = 10, with the error name after the result when there is
// one. first_difference builds its messages from this form.
std::ostream& operator<<(std::ostream& os, const Call& c)
{
    os << c.name << "(" << c.fd << ", " << c.len << ") = " << c.result;
    if (!c.error.empty())
        os << " " << c.error;
    if (c.injected)
        os << " (injected)";
    return os;
}

// An expected read without error or injection; result may be less than len, and 0 stands for the
// end of the input.
Call rd(int fd, long len, long result)
{
    return Call{"read", fd, len, result, "", false};
}

// Expected writes go to descriptor 1, standard output, which is why no descriptor is passed.
Call wr(long len, long result)
{
    return Call{"write", 1, len, result, "", false};
}

// Since 7 is odd, i * 7 takes 256 different values before it repeats, and i / 256 shifts each
// further run by one: byte 0 is 0, byte 256 is 1. Data displaced by 256 bytes therefore still
// shows up as a difference. The pattern as a whole repeats after 65536 bytes.
std::string every_byte(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);  // all 256 values in each 256 bytes
    return s;
}

// Each piece is input that arrives together, and no read spans two pieces. With reads of 4, writes
// of 3 and pieces 5 and 2, the reads return 4, 1, 2 and 0; a write of 3 follows the first and the
// third, and a write of 1 comes last. Both sizes must be at least 1, or the loops would not end.
std::vector<Call> simulate(Sizes sizes, const std::vector<long>& pieces, int fd)
{
    const long asked = sizes.read;
    const long block = sizes.write;
    std::vector<Call> calls;
    long gathered = 0;
    for (long piece : pieces) {
        for (long left = piece; left > 0;) {
            long got = std::min(asked, left);
            calls.push_back(rd(fd, asked, got));
            left -= got;
            // One loop serves both directions: a small read may leave gathered below block and
            // write nothing, while a large one is split into several writes. What remains carries
            // over to the next read, even across pieces.
            for (gathered += got; gathered >= block; gathered -= block)
                calls.push_back(wr(block, block));
        }
    }
    // The end shows only in a read that returns 0, so that read comes before the write of the
    // remainder.
    calls.push_back(rd(fd, asked, 0));
    if (gathered > 0)
        calls.push_back(wr(gathered, gathered));
    return calls;
}

// The whole input is one piece, so just the last read with data can be short; n of 0 leaves the
// single read that finds the end.
std::vector<Call> simulate_file(Sizes sizes, long n, int fd)
{
    return simulate(sizes, {n}, fd);
}

// Leaves out writes to standard error, so that messages do not count as copying; reads stay,
// whatever their descriptor.
std::vector<Call> data_calls(const Result& r)
{
    std::vector<Call> out;
    for (const auto& c : r.calls)
        if (!(c.name == "write" && c.fd == 2))
            out.push_back(c);
    return out;
}

// Returns an empty string when the lists are equal. Lengths are compared after the common part, so
// a wrong call is reported ahead of a missing or extra one.
std::string first_difference(const std::vector<Call>& actual, const std::vector<Call>& expected)
{
    size_t n = std::min(actual.size(), expected.size());
    std::ostringstream os;
    for (size_t i = 0; i < n; i++) {
        if (!(actual[i] == expected[i])) {
            os << "call " << i << " is " << actual[i] << ", expected " << expected[i];
            return os.str();
        }
    }
    if (actual.size() != expected.size()) {
        os << actual.size() << " calls, expected " << expected.size();
        // n is the shorter length, so index n is valid in the longer list.
        if (actual.size() > n)
            os << "; the first extra one is " << actual[n];
        else
            os << "; the first missing one is " << expected[n];
    }
    return os.str();
}

namespace {

// A start at or past the end gives an empty pair of quotes, which byte_difference relies on when
// one string is a prefix of the other.
std::string excerpt(const std::string& s, size_t from, size_t width = 24)
{
    std::ostringstream os;
    os << '"';
    for (size_t i = from; i < s.size() && i < from + width; i++) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside the digit
        // string below.
        auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\')
            os << s[i];
        else
            os << "\\x"
               << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    }
    os << (s.size() > from + width ? "\"..." : "\"");
    return os.str();
}

}  // namespace

// Returns an empty string when both are equal. For abc against abcd the loop stops at 3, and the
// message shows nothing from byte 3 where d was expected.
std::string byte_difference(const std::string& actual, const std::string& expected)
{
    size_t n = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < n && actual[at] == expected[at])
        at++;
    if (at == actual.size() && at == expected.size())
        return "";
    std::ostringstream os;
    os << actual.size() << " bytes, expected " << expected.size() << "; from byte " << at << " it has "
       << excerpt(actual, at) << ", expected " << excerpt(expected, at);
    return os.str();
}

std::string describe(const std::vector<Open>& opens)
{
    const size_t shown = 3;
    std::ostringstream os;
    os << opens.size() << (opens.size() == 1 ? " open" : " opens");
    for (size_t i = 0; i < opens.size() && i < shown; i++)
        os << (i ? "; " : ": ") << (opens[i].from_cwd ? "open(" : "open(another folder, ")
           << excerpt(opens[i].path, 0, 160) << ", " << opens[i].flags << ") = " << opens[i].result;
    if (opens.size() > shown)
        os << "; and " << opens.size() - shown << " more";
    return os.str();
}

namespace {

// What the first program's ELF header says: its class, byte order and machine.
struct ElfStart {
    bool read = false;  // the file could be read and is an ELF file
    unsigned char ident[EI_NIDENT] = {};
    unsigned machine = EM_NONE;
};

// The static local is filled on the first call, so the file is read once and later callers share
// the result.
const ElfStart& first_program_header()
{
    static const ElfStart header = [] {
        ElfStart h;
        std::ifstream f(program_path(ferry_programs[0].name), std::ios::binary);
        unsigned char bytes[EI_NIDENT + 4] = {};
        f.read(reinterpret_cast<char*>(bytes), sizeof bytes);
        // A file shorter than the 20 bytes asked for sets the stream's fail state, so it counts as
        // unread even if it begins with the ELF magic.
        h.read = f && std::equal(bytes, bytes + SELFMAG, ELFMAG);
        std::copy(bytes, bytes + EI_NIDENT, h.ident);
        // e_machine is two bytes in the file's own byte order.
        unsigned lo = bytes[EI_NIDENT + 2], hi = bytes[EI_NIDENT + 3];
        // The bytes 3e 00 give 62, x86-64, in a little-endian file; a big-endian file stores them
        // as 00 3e. Going by the file's own marking keeps this right for programs built for
        // another machine.
        h.machine = h.ident[EI_DATA] == ELFDATA2MSB ? lo << 8 | hi : hi << 8 | lo;
        return h;
    }();
    return header;
}

}  // namespace

// An unreadable header gives false, so program_open_flags then answers as for 64-bit.
bool programs_are_32_bit()
{
    return first_program_header().read && first_program_header().ident[EI_CLASS] == ELFCLASS32;
}

std::string programs_machine()
{
    const ElfStart& h = first_program_header();
    std::string first = ferry_programs[0].name;
    if (!h.read)
        return first + " is missing, unreadable or not an ELF file";
    std::string bits = h.ident[EI_CLASS] == ELFCLASS32 ? "32-bit" : "64-bit";
    // The number stays in the text for a machine that the table below does not name.
    std::string name = "machine " + std::to_string(h.machine);
    for (const auto& [machine, known] : {std::pair<unsigned, const char*>{EM_386, "i386"},
                                         {EM_X86_64, "x86-64"},
                                         {EM_ARM, "ARM"},
                                         {EM_AARCH64, "AArch64"}})
        if (h.machine == machine)
            name = known;
    return "ELF " + bits + " " + name + ", read from " + first + "'s header";
}

std::string program_open_flags()
{
    // The programs are built with 64-bit file offsets: on 32-bit their C
    // library asks for them with O_LARGEFILE, and without it a large file
    // would not open.
    return programs_are_32_bit() ? "O_RDONLY|O_LARGEFILE" : "O_RDONLY";
}

// Returns an empty string on a match. Flags are compared as text, so their spelling and order must
// agree too.
std::string open_difference(const std::vector<Open>& opens, const std::string& path, long result,
                            const std::string& flags)
{
    if (opens.size() == 1 && opens[0].path == path && opens[0].from_cwd && opens[0].flags == flags &&
        opens[0].result == result)
        return "";
    std::ostringstream os;
    os << describe(opens) << "; expected 1 open: open(" << excerpt(path, 0, 160) << ", " << flags << ") = " << result;
    return os.str();
}

std::string brief(const std::string& text)
{
    const size_t lines_shown = 8;
    const size_t width = 160;
    std::istringstream in(text);
    std::ostringstream os;
    size_t lines = 0;
    for (std::string line; std::getline(in, line); lines++) {
        // Lines past the limit are still counted, for the closing note: ten lines show eight and
        // report 2 more.
        if (lines >= lines_shown)
            continue;
        if (line.size() > width)
            line.replace(width, std::string::npos, "...");
        os << (lines ? "\n" : "") << line;
    }
    if (lines > lines_shown)
        os << "\n(and " << lines - lines_shown << " more lines)";
    return os.str();
}

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace ferry_test
