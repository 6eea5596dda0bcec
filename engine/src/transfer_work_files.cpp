/*
 * Wraps the platform's file calls for work files so that I/O and access errors leave through
 * ThrowAsDiskWrite, while other exceptions pass unchanged. ThrowAsDiskWrite must not return:
 * ExistingLength and OpenWrite have no value to give after it.
 */
#include "platform/work_file.h"
#include "talvo/errors.h"
#include "talvo/transfer_download.h"

namespace talvo::Transfer {

std::int64_t ExistingLength(const std::filesystem::path& path) {
    try {
        return platform::FileLength(path);
    } catch (const IOException&) {
        // The current exception exists only inside the handler, so it is captured here and handed
        // on with its details.
        ThrowAsDiskWrite(std::current_exception());
    } catch (const UnauthorizedAccessException&) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

void Delete(const std::filesystem::path& path) {
    try {
        platform::RemoveFile(path);
    } catch (const IOException&) {
        ThrowAsDiskWrite(std::current_exception());
    } catch (const UnauthorizedAccessException&) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

FileWriteStream OpenWrite(const std::filesystem::path& path, WriteMode mode) {
    try {
        return platform::OpenFileForWrite(path, mode);
    } catch (const IOException&) {
        ThrowAsDiskWrite(std::current_exception());
    } catch (const UnauthorizedAccessException&) {
        ThrowAsDiskWrite(std::current_exception());
    }
}

}  // namespace talvo::Transfer
