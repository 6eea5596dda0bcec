/*
 * Checks which failures of a work-file step are turned into a disk-write error, and how an error
 * gets its printable type name. A lambda throws, AfterWorkFileRule passes the captured error
 * through ThrowAsDiskWrite and hands back what comes out, and the tests rethrow that to inspect
 * its type, message, cause and inner error. The name lookup is tested separately on exceptions
 * built in place.
 */
#include "talvo/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace talvo {
namespace {

// What reaches the failure ladder when a work-file step fails with the given error.
std::exception_ptr AfterWorkFileRule(const std::function<void()>& fail) {
    // Two levels are needed because an exception thrown from a handler is not caught by the
    // handlers of the same try; the outer one receives what ThrowAsDiskWrite throws.
    try {
        try {
            fail();
        } catch (...) {
            ThrowAsDiskWrite(std::current_exception());
        }
    } catch (...) {
        return std::current_exception();
    }
    // Reached when fail returns without throwing; the null result stops the first test at its
    // ASSERT_TRUE, before std::rethrow_exception, which must not be given null.
    return nullptr;
}

TEST(Errors, WorkFileFailuresBecomeDiskWriteWithAnIoCause) {
    struct Case {
        std::function<void()> fail;
        std::string causeType;
        // True for the row where an UnauthorizedAccessException is reported as an IOException
        // cause, with the original kept as that cause's inner error.
        bool innerIsDenial;
    };
    const Case cases[] = {
        {[] { throw IOException("short read"); }, "IOException", false},
        {[] { throw FileNotFoundException("short read"); }, "FileNotFoundException", false},
        {[] { throw DirectoryNotFoundException("short read"); }, "DirectoryNotFoundException",
         false},
        {[] { throw UnauthorizedAccessException("short read"); }, "IOException", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.causeType);
        const std::exception_ptr error = AfterWorkFileRule(c.fail);
        ASSERT_TRUE(error);
        try {
            std::rethrow_exception(error);
        } catch (const DiskWriteException& e) {
            EXPECT_STREQ(e.what(), "disk write failed");
            EXPECT_EQ(TypeNameOf(e), "DiskWriteException");
            EXPECT_EQ(e.Cause().TypeName(), c.causeType);
            EXPECT_STREQ(e.Cause().what(), "short read");
            bool denial = false;
            if (e.Cause().Inner()) {
                try {
                    std::rethrow_exception(e.Cause().Inner());
                } catch (const UnauthorizedAccessException&) {
                    denial = true;
                }
            }
            EXPECT_EQ(denial, c.innerIsDenial);
        }
    }
}

TEST(Errors, OtherFailuresPassTheWorkFileRuleUnchanged) {
    EXPECT_THROW(std::rethrow_exception(AfterWorkFileRule([] { throw TimeoutException("t"); })),
                 TimeoutException);
    EXPECT_THROW(
        std::rethrow_exception(AfterWorkFileRule([] { throw OperationCanceledException(); })),
        OperationCanceledException);
    EXPECT_THROW(std::rethrow_exception(AfterWorkFileRule([] { throw std::logic_error("x"); })),
                 std::logic_error);
}

TEST(Errors, TypeNameOfNamesOurClassesAndFallsBackForOthers) {
    EXPECT_EQ(TypeNameOf(HttpRequestException("x")), "HttpRequestException");
    EXPECT_EQ(TypeNameOf(FileNotFoundException("x")), "FileNotFoundException");
    EXPECT_EQ(TypeNameOf(SystemErrorException(5, "x")), "SystemErrorException");
    EXPECT_EQ(TypeNameOf(std::bad_alloc()), "OutOfMemoryException");
    EXPECT_EQ(TypeNameOf(std::runtime_error("x")), "Exception");
}

}  // namespace
}  // namespace talvo
