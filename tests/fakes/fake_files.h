// What the emulated devices share about descriptors: the identity of the file behind one (the
// kernel's buffers are files, shared by every descriptor of them), and failing like a call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <utility>

namespace zm::fake {

using FileKey = std::pair<dev_t, ino_t>;

inline FileKey key_of(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

// -1 with errno set, as the system calls fail.
inline int fail_with(int err)
{
    errno = err;
    return -1;
}

} // namespace zm::fake
