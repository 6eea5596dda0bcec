/*
 * Rethrows an I/O or access failure as a DiskWriteException that carries its cause; other
 * exceptions pass through unchanged, and the pointer must not be null.
 */
#include "talvo/errors.h"

namespace talvo {

void ThrowAsDiskWrite(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const IOException&) {
        // Keep the most derived kind (FileNotFoundException and the rest): the log prints it.
        try {
            throw;
        } catch (const FileNotFoundException& e) {
            throw DiskWriteException(std::make_shared<FileNotFoundException>(e));
        } catch (const DirectoryNotFoundException& e) {
            throw DiskWriteException(std::make_shared<DirectoryNotFoundException>(e));
        } catch (const IOException& e) {
            // The base type has to come last: placed first, it would catch both derived kinds and
            // copy only their IOException part.
            throw DiskWriteException(std::make_shared<IOException>(e));
        }
    } catch (const UnauthorizedAccessException& denied) {
        throw DiskWriteException(
            std::make_shared<IOException>(denied.what(), std::current_exception()));
    }
}

}  // namespace talvo
