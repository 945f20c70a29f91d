// The editor's manual page lists every message that the codec can report, in
// the codec's own words; the batch tool's page lists its tables of operations
// and options.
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

// The lines that follow ".TP" in the page's section called name (its items'
// heads); empty when there is no such section.
std::vector<std::string> item_heads(const std::string &page, const char *name) {
    const size_t begin = page.find(std::string(".SH ") + name + "\n");
    if (begin == std::string::npos) return {};
    const size_t end = page.find("\n.SH ", begin + 1);
    std::istringstream section(page.substr(begin, end - begin));
    std::vector<std::string> heads;
    bool item = false;
    for (std::string line; std::getline(section, line); item = line == ".TP")
        if (item) heads.push_back(line);
    return heads;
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
    const std::vector<std::string> heads = item_heads(manual_text("pixquill-batch.1.in"), "OPERATIONS");
    ASSERT_FALSE(heads.empty());
    std::vector<std::string> listed;
    for (const std::string &line : heads) {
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
        EXPECT_NE(entry.find(".IP \"\\fB" + name + "\\fR\" 4\n"), std::string::npos) << name;
        EXPECT_NE(help.find("- " + name + ": "), std::string::npos) << name;
    }
}

// The manual's OPTIONS section names the options of --help, in its order,
// each with its value: ".BI --seed " n"" for "--seed N", ".BR -h ", " --help"
// for "--help".
TEST(ManPage, ListsTheTableOfOptions) {
    const std::vector<std::string> heads = item_heads(manual_text("pixquill-batch.1.in"), "OPTIONS");
    ASSERT_FALSE(heads.empty());
    std::vector<std::string> listed;
    for (const std::string &line : heads) {
        std::istringstream words(line);
        std::string option, word;
        while (words >> word && option.empty())
            if (word.rfind("--", 0) == 0) option = word;
        std::string value;
        if (!option.empty()) value = line.substr(line.find(option) + option.size());
        std::string plain;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value.compare(i, 2, "\\|") == 0) {
                ++i;
                continue;
            }
            if (value[i] != '"') plain += value[i];
        }
        plain.erase(0, plain.find_first_not_of(' '));
        plain.erase(plain.find_last_not_of(' ') + 1);
        listed.push_back(plain.empty() ? option : option + " " + plain);
    }
    std::vector<std::string> table;
    for (size_t i = 0; i < kOptionCount; ++i) {
        const OptionEntry &e = kOptions[i];
        std::string value = e.value ? e.value : "";
        for (char &c : value) c = char(std::tolower(static_cast<unsigned char>(c)));
        table.push_back(value.empty() ? e.option : std::string(e.option) + " " + value);
    }
    EXPECT_EQ(listed, table);
}

}  // namespace
