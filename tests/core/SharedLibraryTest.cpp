// A library opened on first use: its functions once it is there, and a
// clear error, every time it is asked for, when it or a function is missing.

#include "core/SharedLibrary.h"

#include <gtest/gtest.h>

using namespace varn;

namespace {

// One row of the table: the library to open, a second function to look up next to strlen, and the
// text the load error must contain.
struct LibraryCase
{
    const char *fileName;
    const char *function;
    const char *expectedText; // empty when it loads
};

class SharedLibraryTest : public testing::TestWithParam<LibraryCase>
{
};

TEST_P(SharedLibraryTest, LoadsOrSaysWhatIsMissing)
{
    const LibraryCase &param = GetParam();
    const char *const names[] = {"strlen", param.function};
    // These are the slots the library fills with the addresses it looks up. After a failure the
    // test reads slot 0 to see that no address was stored.
    std::atomic<void *> functions[2];
    SharedLibrary library(param.fileName, "the test library", names, functions, 2);
    // Nothing is opened by the constructor; loading waits for the first call to function().
    EXPECT_FALSE(library.isLoaded());
    if (QString::fromUtf8(param.expectedText).isEmpty()) {
        using Length = size_t (*)(const char *);
        EXPECT_EQ(reinterpret_cast<Length>(library.function(0))("four"), 4u);
        EXPECT_NE(library.function(1), nullptr);
        EXPECT_TRUE(library.isLoaded());
        return;
    }
    // Two attempts: the same error must be raised on the second call too, not only on the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            library.function(0);
            ADD_FAILURE() << "no error on attempt " << attempt;
        } catch (const LibraryLoadError &error) {
            EXPECT_TRUE(error.userDescription().startsWith(
                QStringLiteral("Varn could not load the test library (%1): ").arg(QString::fromUtf8(param.fileName))))
                << error.userDescription().toStdString();
            EXPECT_TRUE(error.userDescription().contains(QString::fromUtf8(param.expectedText)))
                << error.userDescription().toStdString();
        }
        EXPECT_FALSE(library.isLoaded());
        EXPECT_EQ(functions[0].load(), nullptr); // nothing half-published
    }
}

// The cases are a present library with a present function, and an absent library whose loader
// message names the file. The third is a present library missing the second function, which fails
// the whole load even though strlen alone would be found.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLibraryTest,
    testing::Values(LibraryCase{"libc.so.6", "strchr", ""},
                    LibraryCase{"libvarn-absent.so.1", "strchr", "libvarn-absent.so.1: cannot open shared object file"},
                    LibraryCase{"libc.so.6", "varn_absent_function", "varn_absent_function"}));

} // namespace
