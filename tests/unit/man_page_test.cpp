// The editor's manual page lists every message that the codec can report, in
// the codec's own words; the batch tool's page lists its table of operations.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/check.h"
#include "batch/cli.h"
#include "batch/operations.h"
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

// The manual's OPERATIONS section names the operations of --help, in its
// order, each with its value: ".BI --paint-strokes " size" , length ,
// direction" for "--paint-strokes SIZE,LENGTH,DIRECTION".
TEST(ManPage, ListsTheTableOfOperations) {
    const std::string page = manual_text("pixquill-batch.1.in");
    const size_t begin = page.find(".SH OPERATIONS\n"), end = page.find("\n.SH ", begin + 1);
    ASSERT_NE(begin, std::string::npos);
    std::istringstream section(page.substr(begin, end - begin));
    std::vector<std::string> listed;
    bool item = false;
    for (std::string line; std::getline(section, line); item = line == ".TP") {
        if (!item) continue;
        std::istringstream words(line.substr(line.find(' ') + 1));
        std::string entry, word;
        words >> entry;
        std::string value;
        while (words >> word) {
            for (char c : word)
                if (c != '"') value += char(std::toupper(static_cast<unsigned char>(c)));
        }
        listed.push_back(value.empty() ? entry : entry + " " + value);
    }
    std::vector<std::string> table;
    for (size_t i = 0; i < kOperationCount; ++i) {
        const OperationEntry &e = kOperations[i];
        table.push_back(e.value ? std::string(e.option) + " " + e.value : e.option);
    }
    EXPECT_EQ(listed, table);
}

// --check's findings: each of the table's checks is an item of the page's
// --check entry and a line of --help.
TEST(ManPage, ListsEveryFindingOfCheck) {
    const std::string page = manual_text("pixquill-batch.1.in");
    const size_t begin = page.find(".BI --check \" file"), end = page.find(".RE\n", begin);
    ASSERT_NE(begin, std::string::npos);
    const std::string entry = page.substr(begin, end - begin);
    const std::string help = usage_text();
    for (const TgaCheckEntry &c : tga_checks()) {
        std::string name = c.name;
        EXPECT_NE(entry.find(".TP\n.B " + name + "\n"), std::string::npos) << name;
        EXPECT_NE(help.find("- " + name + ": "), std::string::npos) << name;
    }
}

}  // namespace
