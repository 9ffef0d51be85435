// The audit trail's lines: one event is one line of plain text whatever
// bytes it quotes, and the state file's save lines are its own.
#include "AuditLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace olvane::device;

namespace {

// What the log writes, read back from a file in memory.
struct Captured {
    char *text = nullptr;
    size_t size = 0;
    std::FILE *file = open_memstream(&text, &size);
    ~Captured() {
        if (file)
            std::fclose(file);
        std::free(text);
    }
    std::string read() {
        std::fflush(file);
        return std::string(text, size);
    }
};

TEST(AuditLogTest, ControlBytesAndBackslashesAreEscaped) {
    const struct {
        std::string quoted;
        std::string written;
    } rows[] = {
        {"plain text", "plain text"},
        {std::string("cr\rlf\nnul") + '\0' + "end", "cr\\x0dlf\\x0anul\\x00end"},
        {"esc\x1b[2Jdel\x7f", "esc\\x1b[2Jdel\\x7f"},
        {"back\\x0d", "back\\\\x0d"},
        {"tab\there", "tab\\x09here"},
        {"utf-8 \xc3\xa9", "utf-8 \xc3\xa9"},
    };
    for (const auto &row : rows) {
        Captured out;
        ASSERT_TRUE(out.file);
        AuditLog log(out.file);
        log.event("state file not taken: " + row.quoted);
        EXPECT_EQ(out.read(), "olvane-device: state file not taken: " + row.written + "\n");
    }
}

TEST(AuditLogTest, StateSaveLinesAreTheirOwn) {
    Captured out;
    ASSERT_TRUE(out.file);
    AuditLog log(out.file);
    log.stateSaveFailed("/var/lib/olvane/OLV-000001.state", "No space left on device");
    log.stateSavedAgain("/var/lib/olvane/OLV-000001.state");
    const std::string text = out.read();
    EXPECT_EQ(text.find("hardware failure"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("olvane-device: state save failed file=/var/lib/olvane/OLV-000001.state "
                         "error=No space left on device",
                         0),
              0u)
        << text;
    EXPECT_NE(
        text.find("\nolvane-device: state saved again file=/var/lib/olvane/OLV-000001.state\n"),
        std::string::npos)
        << text;
}

} // namespace
