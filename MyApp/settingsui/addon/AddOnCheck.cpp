/*
 * Answers 0 or 1 by walking an ELF file's dynamic symbols with libelf. Both entry points, one
 * taking a path and one a memory image, check their input and the size, then hand an Elf handle to
 * CheckAddOnElf. Failures also end as 0, so a caller can't tell them from a missing export. libelf
 * needs elf_version called before a handle is opened.
 */
#include "settingsui/AddOnCheck.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/codepage.h"

namespace {

constexpr size_t kAddOnMaxFile = size_t{512} << 20;   // no library of a task is larger
constexpr size_t kAddOnMaxSymbols = size_t{1} << 22;
constexpr char kAddOnExport[] = "AddOnInterface";

int FindAddOnExport(Elf* elf)
{
    if (!elf || elf_kind(elf) != ELF_K_ELF) return 0;
    GElf_Ehdr header;
    if (!gelf_getehdr(elf, &header) || (header.e_type != ET_DYN && header.e_type != ET_EXEC)) return 0;
    size_t names = 0;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr section;
        if (!gelf_getshdr(scn, &section) || section.sh_type != SHT_DYNSYM || section.sh_entsize == 0) continue;
        Elf_Data* data = elf_getdata(scn, nullptr);
        if (!data || !data->d_buf) return 0;
        // 240 bytes at 24 per entry give 10 symbols; the cap bounds the loop and keeps i within
        // int.
        const size_t count = std::min<size_t>(section.sh_size / section.sh_entsize, kAddOnMaxSymbols);
        // A symbol table's sh_link is the index of the string table holding its names.
        names = section.sh_link;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym symbol;
            if (!gelf_getsym(data, static_cast<int>(i), &symbol)) break;
            // An undefined entry is an import, so a library that merely calls the function does
            // not count.
            if (symbol.st_shndx == SHN_UNDEF || GELF_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
            const int binding = GELF_ST_BIND(symbol.st_info);
            if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
            const char* name = elf_strptr(elf, names, symbol.st_name);
            if (name && std::strcmp(name, kAddOnExport) == 0) return 1;
        }
    }
    return 0;
}

// Takes over the handle and ends it; the descriptor or buffer behind it must last until this
// returns.
int CheckAddOnElf(Elf* elf)
{
    const int found = FindAddOnExport(elf);
    if (elf) elf_end(elf);
    return found;
}

}   // namespace

int HasAddOnInterfaceExportInImage(const void* bytes, size_t size)
{
    if (!bytes || size == 0 || size > kAddOnMaxFile || elf_version(EV_CURRENT) == EV_NONE) return 0;
    // libelf may write to the image it reads (byte order conversions): a copy.
    std::vector<char> copy(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size);
    return CheckAddOnElf(elf_memory(copy.data(), copy.size()));
}

int HasAddOnInterfaceExport(const WCHAR* path)
{
    if (!path || !*path || elf_version(EV_CURRENT) == EV_NONE) return 0;
    const std::string file = Utf8FromWide(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return 0;
    struct stat st;
    int found = 0;
    // Exactly 512 MiB still passes; directories, devices and empty files leave found at 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<size_t>(st.st_size) <= kAddOnMaxFile)
        found = CheckAddOnElf(elf_begin(fd, ELF_C_READ, nullptr));
    ::close(fd);
    return found;
}
