// Saves that no reader or crash finds half made, the same on every OS.
#include "board/platform/plat.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

std::string plat_save_target(const char* path, int* err)
{
    if (err)
        *err = 0;
    int why = 0;
    std::string name = path;
    for (int hop = 0; hop < 40; hop++) {
        std::string next = plat_link_target(name.c_str(), &why);
        if (why != 0)
            break;
        if (next.empty()) {
            if (hop == 0 || plat_name_taken(name.c_str()))
                return name;
            // A name where a link leads that cannot be looked up (in a folder
            // this user may not search) may be a link itself: where it leads
            // is not known, which is no missing file.
            const int look = plat_folder_error(name.c_str());
            why = look == 0 || look == ENOTDIR || look == ELOOP ? ENOENT : look;
            break;
        }
        name = std::move(next);
    }
    if (why == 0)
        why = ELOOP;
    if (err)
        *err = why;
    return {};
}

std::string plat_save_reason(const char* path, int err)
{
    int why = 0;
    const std::string target = plat_save_target(path, &why);
    if (!target.empty())
        return plat_temp_reason(target.c_str(), err);
    return plat_link_reason(why);
}

std::string plat_link_reason(int err)
{
    // As the recorder says it of the file it would write.
    if (err == ENOENT || err == ELOOP)
        return "it is a link that leads to no file";
    return std::string("it is a link whose target cannot be read: ") + plat_reason(err);
}

bool plat_save_file(const char* path, const char* mode, bool (*write)(FILE* f, const void* arg), const void* arg,
                    bool (*replace)(const char* src, const char* dst), bool in_place)
{
    // A link whose target is not known is not replaced by a file of its own.
    int why = 0;
    const std::string target = plat_save_target(path, &why);
    if (target.empty()) {
        errno = why;
        return false;
    }
    path = target.c_str();
    std::string tmp;
    FILE* f = plat_create_temp(path, mode, &tmp);
    if (!f && in_place && plat_refuses_new_files(errno)) {
        const int err = errno;
        f = plat_open_in_place(path, mode);
        if (!f) {
            // The file itself could not be opened either: the folder's
            // reason tells more, unless no such file is there to write.
            if (errno == ENOENT)
                errno = err;
            return false;
        }
        return plat_fill_file(f, write, arg);
    }
    if (!f)
        return false;
    if (plat_fill_file(f, write, arg) && replace(tmp.c_str(), path))
        return true;
    const int err = errno;
    plat_remove(tmp.c_str());
    errno = err;
    return false;
}
