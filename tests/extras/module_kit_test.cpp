// The module kit's rules that every extra shares: the record's names and
// texts, and the one "UserProgram" element an extra keeps in a board slot.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <string>

#include "extras/common/module_kit.h"

namespace kelvo::test {
namespace {

using namespace kelvo::extras;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Counts direct children only; text nodes and deeper elements are left out.
int countChildren(xmlNode* parent, const char* name) {
  int count = 0;
  for (xmlNode* c = parent->children; c != nullptr; c = c->next)
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, X(name)) == 0) ++count;
  return count;
}

// Owns its element and frees the whole tree below it, so elements attached to a slot must not be
// freed by the test as well.
struct Slot {
  Slot() : element(xmlNewNode(nullptr, X("Slot"))) {}
  ~Slot() { xmlFreeNode(element); }
  xmlNode* element;
};

TEST(UserProgramElement, SavingTwiceIntoOneSlotLeavesOneElement) {
  Slot slot;
  xmlNewChild(slot.element, nullptr, X("Other"), X("kept"));
  // Stands for what an earlier save left behind. Its cur_mode of 3, like the 1 set on the first
  // new element, must not show up in the second.
  xmlNode* old = xmlNewChild(slot.element, nullptr, X("UserProgram"), X(""));
  xmlSetProp(old, X("cur_mode"), X("3"));
  xmlNode* first = newUserProgramElement(slot.element);
  setIntAttribute(first, "cur_mode", 1);
  xmlNode* second = newUserProgramElement(slot.element);
  EXPECT_EQ(countChildren(slot.element, "UserProgram"), 1);
  EXPECT_EQ(countChildren(slot.element, "Other"), 1);
  EXPECT_EQ(second->parent, slot.element);
  EXPECT_EQ(xmlGetLastChild(slot.element), second);
  EXPECT_FALSE(intAttribute(second, "cur_mode").has_value()) << "a new element, not the old one";
}

TEST(UserProgramElement, WithoutASlotItStandsAlone) {
  // With no parent to own it, the element belongs to the caller, which is why the test frees it
  // itself.
  xmlNode* element = newUserProgramElement(nullptr);
  ASSERT_NE(element, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(element->name), "UserProgram");
  EXPECT_EQ(element->parent, nullptr);
  xmlFreeNode(element);
}

TEST(UserProgramElement, AttributesAreReadOnlyWhenPresentInBaseTen) {
  Slot slot;
  xmlNode* e = newUserProgramElement(slot.element);
  struct Case {
    const char* text;  // none: the attribute is absent
    std::optional<long> value;
  };
  // "08" tells base ten from a guessed base, where the leading zero would mean octal and give 0.
  // "7 apples" yields its leading number, while text without digits yields no value rather than 0.
  for (const Case& c : {Case{"42", 42}, Case{"-21", -21}, Case{"08", 8}, Case{"7 apples", 7}, Case{"", std::nullopt},
                        Case{"abc", std::nullopt}, Case{nullptr, std::nullopt}}) {
    // Clears the previous case's value; otherwise the absent case would read "abc" instead of a
    // missing attribute.
    xmlUnsetProp(e, X("n"));
    if (c.text != nullptr) xmlSetProp(e, X("n"), X(c.text));
    EXPECT_EQ(intAttribute(e, "n"), c.value) << (c.text != nullptr ? c.text : "(absent)");
  }
  setTextAttribute(e, "loaded_file", "/media/usb/a b.mp3");
  EXPECT_EQ(textAttribute(e, "loaded_file"), std::optional<std::string>("/media/usb/a b.mp3"));
  EXPECT_EQ(textAttribute(e, "missing"), std::nullopt);
}

TEST(CommonFields, NamesVendorAndShape) {
  Pedal pedal{};
  // The four numbers are, in order, hasEditor, numInputs, takesMidi and numOutputs, as the checks
  // below show.
  fillCommonFields(&pedal, ModuleIdentity{"Spinlo", "Spinlo", 1, 0, 1, 2});
  EXPECT_STREQ(pedal.shortName, "Spinlo");
  EXPECT_STREQ(pedal.fileName, "Spinlo");
  EXPECT_STREQ(pedal.title, "Spinlo");
  EXPECT_STREQ(pedal.clientName, "Spinlo");
  EXPECT_STREQ(pedal.vendor, "Quendal");
  // Compares addresses, not characters: both read "Spinlo" but must be separate texts, so that
  // renaming or freeing one leaves the other intact.
  EXPECT_NE(pedal.shortName, pedal.title) << "each its own text";
  EXPECT_EQ(pedal.hasEditor, 1);
  EXPECT_EQ(pedal.numInputs, 0);
  EXPECT_EQ(pedal.takesMidi, 1);
  EXPECT_EQ(pedal.numOutputs, 2);
  // With true the title follows the client name; fileName keeps the module's name.
  renameClient(&pedal, "Spinlo-01", true);
  EXPECT_STREQ(pedal.clientName, "Spinlo-01");
  EXPECT_STREQ(pedal.title, "Spinlo-01");
  EXPECT_STREQ(pedal.fileName, "Spinlo");
  // The second argument is the client name the module itself made. Here it is still the one in the
  // record, so the field is freed and cleared.
  freeCommonFields(&pedal, pedal.clientName);
  EXPECT_EQ(pedal.title, nullptr);
  EXPECT_EQ(pedal.clientName, nullptr);
  EXPECT_EQ(pedal.vendor, nullptr);

  // A client name the host put in place of the module's is the host's.
  fillCommonFields(&pedal, ModuleIdentity{"Spinlo", "Spinlo", 1, 0, 1, 2});
  // Keeps the module's own pointer, since the record is about to lose it. The replacement is a
  // local array that must never be freed, so the record has to keep pointing at it afterwards.
  char* own = pedal.clientName;
  char hosts[] = "Spinlo-02";
  pedal.clientName = hosts;
  freeCommonFields(&pedal, own);
  EXPECT_EQ(pedal.clientName, hosts);
}

}  // namespace
}  // namespace kelvo::test
