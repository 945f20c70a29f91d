// The editor's manual page lists every message that the codec can report, in
// the codec's own words.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ops/image_model.h"
#include "tga/tga.h"

namespace {

// The page's text with the roff escapes of its messages undone.
std::string manual_text(const char *name) {
    std::ifstream in(std::string(PIXQUILL_SOURCE_DIR) + "/data/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (size_t at = 0; (at = s.find("\\-", at)) != std::string::npos;) s.replace(at, 2, "-");
    return s;
}

TEST(ManPage, NamesEveryCodecMessage) {
    const std::string page = manual_text("pixquill.1.in");
    ASSERT_FALSE(page.empty());
    for (int code = TGA_ERR_HEADER; code <= TGA_ERR_NO_MEMORY; ++code) {
        if (code == TGA_ERR_FORMAT_ARG || code == TGA_ERR_READ) continue;  // never reported to a user
        const char *message = tga_error_message(code);
        EXPECT_NE(page.find(std::string(".B ") + message + "\n"), std::string::npos)
            << "code " << code << ": \"" << message << "\"";
    }
}

TEST(ManPage, NamesTheEditorsOptionsAndItsNewLines) {
    const std::string page = manual_text("pixquill.1.in");
    std::string truncated = ImageModel::kTruncatedLine;
    truncated.pop_back();  // the line end
    for (const std::string &line : {std::string("There is no image to save!"), truncated})
        EXPECT_NE(page.find(".B " + line + "\n"), std::string::npos) << line;
    for (const char *option : {"--help", "--version"})
        EXPECT_NE(page.find(std::string(".B ") + option + "\n"), std::string::npos) << option;
    const std::string batch = manual_text("pixquill-batch.1.in");
    EXPECT_NE(batch.find(tga_warning_message(TGA_WARN_TRUNCATED)), std::string::npos);
}

}  // namespace
