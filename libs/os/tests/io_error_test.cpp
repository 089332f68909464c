/*
 * Checks the display forms of IoError. An errno shows its system text with "(os error N)", a call
 * name comes first followed by ": ", a message or a kind shows by itself, and EACCES maps to
 * PermissionDenied.
 */
#include <gtest/gtest.h>
#include <zerva/os/io_error.hpp>

using namespace zerva::os;

TEST(IoError, DisplayForms)
{
    EXPECT_EQ(IoError::from_errno(ENOENT).display(), "No such file or directory (os error 2)");
    EXPECT_EQ(IoError::from_errno(ENOENT, "openpty").display(), "openpty: No such file or directory (os error 2)");
    EXPECT_EQ(IoError::with_message(IoErrorKind::NotFound, "file not found").display(), "file not found");
    EXPECT_EQ(IoError::of_kind(IoErrorKind::TimedOut).display(), "timed out");
    EXPECT_EQ(IoError::of_kind(IoErrorKind::BrokenPipe).display(), "broken pipe");
    EXPECT_EQ(IoError::from_errno(EACCES).kind(), IoErrorKind::PermissionDenied);
}
