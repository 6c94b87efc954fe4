// The XML bridge through FFI::Misc#parse_xml and #parse_xml_file: the tree
// of Hashes, the strip flag, failures as nil, and the W3C conformance subset
// beside the repository (../shared/testdata/xml): well-formed documents give
// a document Hash, the others nil, and documents with a canonical form give
// the same tree as that form.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mruby.h>
#include <physfs.h>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string suite_directory() {
  std::string here = __FILE__;
  return here.substr(0, here.rfind("/tests/")) + "/../shared/testdata/xml";
}

struct SuiteRow {
  std::string path, wellformed, test_id, features, canonical;
};

std::vector<SuiteRow> read_index(const std::string& folder) {
  std::vector<SuiteRow> rows;
  std::ifstream index(folder + "/index.tsv");
  std::string line;
  while (std::getline(index, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    std::stringstream split(line);
    std::string column;
    while (std::getline(split, column, '\t')) columns.push_back(column);
    if (columns.size() < 8) continue;
    rows.push_back({columns[0], columns[1], columns[3], columns[6], columns[7]});
  }
  return rows;
}

class XmlBridgeTest : public InterpreterTest {
 protected:
  std::string parsed(const std::string& ruby) { return inspect(eval(ruby)); }
};

TEST_F(XmlBridgeTest, StrippedDocumentIsATreeOfHashes) {
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml('<a x=\"1\">hi<b/></a>', true)"),
            "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"a\", "
            ":children=>[{:type=>:content, :data=>\"hi\"}, {:type=>:element, :name=>\"b\", "
            ":children=>[]}], :attributes=>{\"x\"=>\"1\"}}]}");
}

TEST_F(XmlBridgeTest, WhitespaceBetweenElementsIsTextOnlyWithoutStrip) {
  const char* input = "'<a>\n  <b> x </b>\n</a>'";
  EXPECT_EQ(parsed(std::string("FFI::Misc.new.parse_xml(") + input + ", false)[:children][0][:children]"),
            "[{:type=>:content, :data=>\"\\n  \"}, {:type=>:element, :name=>\"b\", :children=>"
            "[{:type=>:content, :data=>\" x \"}]}, {:type=>:content, :data=>\"\\n\"}]");
  EXPECT_EQ(parsed(std::string("FFI::Misc.new.parse_xml(") + input + ", true)[:children][0][:children]"),
            "[{:type=>:element, :name=>\"b\", :children=>[{:type=>:content, :data=>\"x\"}]}]");
}

TEST_F(XmlBridgeTest, ReferencesCdataAndSplitTextJoinIntoOneNode) {
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml('<a>fish &amp; chips<!-- c --> &#x263A;<![CDATA[<raw>]]></a>', "
                   "false)[:children][0][:children]"),
            "[{:type=>:content, :data=>\"fish & chips \\xe2\\x98\\xba<raw>\"}]");
}

TEST_F(XmlBridgeTest, InstructionsAreNodesAndCommentsAndDeclarationsAreNot) {
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml('<?xml version=\"1.0\"?><!DOCTYPE a><!-- c --><?top one?>"
                   "<a><?in two three?><?bare?></a><?end four?>', true)[:children]"),
            "[{:type=>:pi, :name=>\"top\", :data=>\"one\"}, {:type=>:element, :name=>\"a\", "
            ":children=>[{:type=>:pi, :name=>\"in\", :data=>\"two three\"}]}, "
            "{:type=>:pi, :name=>\"end\", :data=>\"four\"}]");
}

// A repeated attribute keeps the last value, in the place of its first
// occurrence; the rest of the document reads as usual.
TEST_F(XmlBridgeTest, ARepeatedAttributeKeepsTheLastValue) {
  struct Case {
    const char* xml;
    const char* attributes;  // of the root element's first child, or the root
  };
  const Case cases[] = {
      {"<a x=\"1\" x=\"2\"/>", "{\"x\"=>\"2\"}"},
      {"<a x='1' x='2' x='3'/>", "{\"x\"=>\"3\"}"},
      {"<a y='1'   zz=\"a>b\"\n y = '2' w='4'/>", "{\"y\"=>\"2\", \"zz\"=>\"a>b\", \"w\"=>\"4\"}"},
      {"<a p='1' q='2' p='3' q='4'/>", "{\"p\"=>\"3\", \"q\"=>\"4\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(std::string("FFI::Misc.new.parse_xml(") + inspect(mrb_str_new_cstr(mrb_, c.xml)) +
                     ", true)[:children][0][:attributes]"),
              c.attributes)
        << c.xml;
  }
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml('<r t=\"0\"><b k=\"1\" k=\"2\">x</b><c k=\"3\"/></r>', true)"),
            "{:type=>:element, :name=>nil, :children=>[{:type=>:element, :name=>\"r\", :children=>"
            "[{:type=>:element, :name=>\"b\", :children=>[{:type=>:content, :data=>\"x\"}], "
            ":attributes=>{\"k\"=>\"2\"}}, {:type=>:element, :name=>\"c\", :children=>[], "
            ":attributes=>{\"k\"=>\"3\"}}], :attributes=>{\"t\"=>\"0\"}}]}");
  // Still not well formed for other reasons.
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml('<a x=\"1\" x=\"2\">', true)"), "nil");
}

TEST_F(XmlBridgeTest, NotWellFormedInputGivesNil) {
  const char* cases[] = {
      "'<a>'", "''", "'<a></b>'", "'<a>&x;</a>'", "'<a/><b/>'", "\"<a>\\0</a>\"", "'text'",
  };
  for (const char* input : cases) {
    EXPECT_EQ(parsed(std::string("FFI::Misc.new.parse_xml(") + input + ", true)"), "nil") << input;
  }
}

TEST_F(XmlBridgeTest, FilesAreReadThroughTheGameFileSystem) {
  game_dir_.write("data/map.xml", "<map w=\"2\"><row> 1 2 </row></map>");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml_file('data/map.xml', true)[:children][0][:children][0][:children]"),
            "[{:type=>:content, :data=>\"1 2\"}]");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml_file('data/none.xml', true)"), "nil");
  game_dir_.write("data/broken.xml", "<map>");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml_file('data/broken.xml', false)"), "nil");
}

TEST_F(XmlBridgeTest, ARaisingStripIsReportedAndTheParseGoesOn) {
  eval("class String; alias_method :__strip_for_test!, :strip!; "
       "def strip!; raise 'strip failed' if self == ' boom '; __strip_for_test!; end; end");
  EXPECT_EQ(parsed("FFI::Misc.new.parse_xml('<a><b> boom </b><c> ok </c></a>', true)[:children][0][:children]"),
            "[{:type=>:element, :name=>\"b\", :children=>[{:type=>:content, :data=>\" boom \"}]}, "
            "{:type=>:element, :name=>\"c\", :children=>[{:type=>:content, :data=>\"ok\"}]}]");
  eval("class String; alias_method :strip!, :__strip_for_test!; end");
}

TEST_F(XmlBridgeTest, WrongArgumentClassesRaiseTheInterpretersErrors) {
  EXPECT_NE(eval_error("FFI::Misc.new.parse_xml(nil, true)"), "");
  EXPECT_NE(eval_error("FFI::Misc.new.parse_xml_file(3, true)"), "");
}

TEST_F(XmlBridgeTest, ConformanceSuiteWellFormedDocumentsGiveAHashAndOthersNil) {
  const std::string folder = suite_directory();
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "shared test data not found at " << folder;
  std::vector<SuiteRow> rows = read_index(folder);
  ASSERT_EQ(rows.size(), 448u) << folder;
  ASSERT_NE(PHYSFS_mount(folder.c_str(), "suite", 1), 0);

  // Well-formed rows expat rejects, reviewed one by one: each uses a name
  // character that became legal only with the fifth edition of XML 1.0,
  // while expat checks names by the fourth edition's tables.
  const std::set<std::string> fifth_edition_names = {
      "x-rmt5-014", "x-rmt5-016", "x-rmt5-019", "invalid-sa-140", "invalid-sa-141",
      "x-ibm-1-0.5-valid-P04-ibm04v01.xml", "x-ibm-1-0.5-valid-P05-ibm05v01.xml",
      "ibm-valid-P85-ibm85n03.xml", "ibm-valid-P86-ibm86n01.xml", "ibm-valid-P87-ibm87n01.xml",
      "ibm-valid-P88-ibm88n03.xml", "ibm-valid-P89-ibm89n03.xml", "ibm-invalid-P89-ibm89n06.xml",
      "ibm-invalid-P89-ibm89n07.xml", "ibm-invalid-P89-ibm89n08.xml", "ibm-invalid-P89-ibm89n09.xml",
      "ibm-invalid-P89-ibm89n10.xml", "ibm-invalid-P89-ibm89n11.xml", "ibm-invalid-P89-ibm89n12.xml",
  };
  // Not well formed only because a start tag repeats an attribute, which our
  // documents accept (the last value is kept).
  const std::set<std::string> repeated_attribute = {"o-p44fail5"};

  int wellformed = 0, not_wellformed = 0, compared = 0;
  for (const SuiteRow& row : rows) {
    int arena = mrb_gc_arena_save(mrb_);
    const std::string file = "'suite/" + row.path + "'";
    mrb_value result = eval("FFI::Misc.new.parse_xml_file(" + file + ", false)");
    bool expect_document = (row.wellformed == "yes" && fifth_edition_names.count(row.test_id) == 0) ||
                           repeated_attribute.count(row.test_id) != 0;
    if (row.wellformed == "yes") {
      wellformed++;
    } else {
      not_wellformed++;
    }
    EXPECT_EQ(mrb_hash_p(result), expect_document) << row.test_id << " " << row.path;
    if (!mrb_hash_p(result)) {
      EXPECT_TRUE(mrb_nil_p(result)) << row.path;
    }
    // The canonical form spells out what the parser must have resolved:
    // references, CDATA sections, line ends, default attributes.
    if (expect_document && row.canonical != "-") {
      compared++;
      std::string canonical = "'suite/" + row.canonical + "'";
      // Hash equality: the canonical form sorts attributes.
      mrb_value expected = eval("FFI::Misc.new.parse_xml_file(" + canonical + ", false)");
      EXPECT_TRUE(mrb_equal(mrb_, result, expected))
          << row.test_id << "\n" << inspect(result) << "\n" << inspect(expected);
    }
    mrb_gc_arena_restore(mrb_, arena);
  }
  EXPECT_EQ(wellformed, 211);
  EXPECT_EQ(not_wellformed, 237);
  EXPECT_EQ(compared, 63);
}

}  // namespace
