/*
 * Tests a doubly linked list template and a UTF-16 string list built on it. The list tests cover
 * append order, first-in first-out taking, unlinking a node, finding pointers by identity, and
 * detaching and re-attaching a node without copying its value. The string-list tests cover three
 * cases: splitting on a separator, which replaces the old contents and leaves the cursor on the
 * first piece; splitting zero-terminated sequences, which appends; and splitting a sequence with
 * an explicit bound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/TQCLoopList.h"
#include "base/TQCStringList.h"

namespace {

// Copies each piece in iteration order into a vector, so one assertion can compare the whole list
// with the expected pieces.
std::vector<std::u16string> Pieces(const TQCStringList& list) { return {list.begin(), list.end()}; }

TEST(TQCLoopList, AppendKeepsOrderAndTakeFirstIsFifo) {
  TQCLoopList<int> list;
  // An empty list is recognised through IsEnd on First(), not by comparing with nullptr.
  EXPECT_TRUE(list.IsEnd(list.First()));
  for (int i = 1; i <= 3; ++i) list.Append(i);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.First()->value, 1);
  EXPECT_EQ(list.Last()->value, 3);
  int v = 0;
  ASSERT_TRUE(list.TakeFirst(v));
  EXPECT_EQ(v, 1);
  ASSERT_TRUE(list.TakeFirst(v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(list.Count(), 1);
}

TEST(TQCLoopList, RemoveNodeJoinsNeighboursAndResetsCursorOnIt) {
  TQCLoopList<int> list;
  list.Append(1);
  auto* mid = list.Append(2);
  list.Append(3);
  list.SetCursor(mid);
  list.RemoveNode(mid);
  // Removing the node under the cursor moves the cursor to the end marker, so the cursor is never
  // left on an unlinked node.
  EXPECT_TRUE(list.IsEnd(list.Cursor()));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.First()->next->value, 3);
  EXPECT_EQ(list.Last()->prev->value, 1);
  EXPECT_EQ(list.Find(2), nullptr);
  ASSERT_NE(list.Find(3), nullptr);
}

TEST(TQCLoopList, PointerListFindsByIdentityAndNeverDeletesPointee) {
  int a = 5, b = 5;
  TQCLoopList<int*> list;
  list.Append(&a);
  list.Append(&b);
  EXPECT_EQ(list.Find(&b), list.Last());
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // The sum is still 10, which shows that Clear dropped only the nodes and left the pointed-to
  // ints untouched.
  EXPECT_EQ(a + b, 10);
}

TEST(TQCLoopList, DetachedNodeReattachesWithoutCopy) {
  TQCLoopList<int> list;
  auto* node = list.Append(7);
  int* handed_out = &node->value;
  auto* detached = list.DetachNode(node);
  EXPECT_EQ(list.Count(), 0);
  // NodeOf goes from a value's address back to its node, so a value pointer handed out before the
  // detach still leads to the detached node.
  EXPECT_EQ(TQCLoopList<int>::NodeOf(handed_out), detached);
  list.AttachNode(detached);
  EXPECT_EQ(list.Count(), 1);
  // The same node is linked back in, so the value keeps its address.
  EXPECT_EQ(&list.First()->value, handed_out);
}

struct SplitCase {
  std::u16string text;
  std::u16string sep;
  std::vector<std::u16string> pieces;
};

TEST(TQCStringList, SplitOnSeparatorKeepsEmptyPieces) {
  // Trace for "aaa" split on "aa": the first match at 0 gives "", and scanning resumes after the
  // match, so the rest is "a" with no further match.
  const SplitCase cases[] = {
      {u"", u"\n", {u""}},
      {u"a", u"\n", {u"a"}},
      {u"a\nb", u"\n", {u"a", u"b"}},
      {u"a\n", u"\n", {u"a", u""}},
      {u"\n\n", u"\n", {u"", u"", u""}},
      {u"aaa", u"aa", {u"", u"a"}},  // matches never overlap
      {u"x--y--", u"--", {u"x", u"y", u""}},
      {u"A\nb", u"a", {u"A\nb"}},  // case-sensitive
  };
  for (const auto& c : cases) {
    TQCStringList list;
    // "old" never appears in the expected pieces, which shows that a split with a non-empty
    // separator replaces the list's contents.
    list.Append(u"old");
    list.Split(c.text.c_str(), c.sep.c_str());
    EXPECT_EQ(Pieces(list), c.pieces);
    EXPECT_EQ(list.Cursor(), list.First());
  }
}

TEST(TQCStringList, EmptySeparatorReadsZeroTerminatedSequenceWithoutClearing) {
  // The pieces end at the first empty one (two zeros in a row), so "ignored" is never read.
  const char16_t seq[] = u"one\0two\0\0ignored";
  TQCStringList list;
  list.Append(u"kept");
  // The empty separator appends "one" and "two" after "kept" instead of clearing the list.
  list.Split(seq, u"");
  EXPECT_EQ(Pieces(list), (std::vector<std::u16string>{u"kept", u"one", u"two"}));
  // A null separator acts like the empty one and appends the two pieces again: 3 + 2 = 5.
  list.Split(seq, nullptr);
  EXPECT_EQ(list.Count(), 5);
  // Null text leaves the list unchanged.
  list.Split(nullptr, u"\n");
  EXPECT_EQ(list.Count(), 5);
}

TEST(TQCStringList, BoundedSequenceStopsAtBound) {
  const char16_t seq[] = {u'a', 0, u'b', u'c'};
  TQCStringList list;
  // With bound 4, the zero at index 1 ends "a", and "bc" runs to the bound with no terminating
  // zero.
  list.SplitSequence(seq, 4);
  EXPECT_EQ(Pieces(list), (std::vector<std::u16string>{u"a", u"bc"}));
}

}  // namespace
