// A file of given contents in /tmp that exists while a test runs.
#ifndef ACCTOKEN_TESTS_TEMP_FILE_H
#define ACCTOKEN_TESTS_TEMP_FILE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace acctoken::testing {

class TempFile {
  public:
    explicit TempFile(const std::string& contents) {
        const int fd = mkstemp(name_);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        close(fd);
    }
    ~TempFile() { unlink(name_); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    std::string name() const { return name_; }

  private:
    char name_[32] = "/tmp/acctoken-test-XXXXXX";
};

}  // namespace acctoken::testing

#endif
