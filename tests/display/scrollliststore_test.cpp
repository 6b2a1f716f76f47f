/*
 * Checks a ScrollListStore on its own, with no widget: text goes in through add() or addLines(),
 * keys, clicks and the wheel move the current line, and preparePaint() drops the oldest lines and
 * places the visible window. Each table case builds a new Recorder, which owns the store and
 * counts its events, so no state passes from one case to the next. Order matters within a case:
 * hooks and the wrap width are set before the text they act on, and a paint comes before window,
 * thumb or click positions are used. Counters are reset after the preparation where one action's
 * events are checked.
 */
#include "core/display/scrollliststore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Lines = QList<QByteArray>;

// A store with every event counted, as a view would wire it.
struct Recorder {
    ScrollListStore store;
    int repaints = 0;
    int selectionChanges = 0;
    int aboveTop = 0;
    int belowBottom = 0;
    QStringList debug;

    // The hooks capture this, so a Recorder has to stay where it was built: the hooks of a copy
    // would still count into the first object. onAddLine and textWidth are left unset here; the
    // tests that need them assign them.
    Recorder() {
        store.requestRepaint = [this] { ++repaints; };
        store.onSelectionChange = [this](QObject*) { ++selectionChanges; };
        store.onScrollAboveTop = [this](QObject*) { ++aboveTop; };
        store.onScrollBelowBottom = [this](QObject*) { ++belowBottom; };
        store.onDebug = [this](QObject*, const QString& m) { debug << m; };
    }
    // Goes through add(), so the newest line ends up current and each line costs one repaint:
    // fill(10) leaves the index at 9. With n = 0 nothing is added and the index stays -1.
    void fill(int n) {
        for (int i = 0; i < n; ++i)
            store.add("line " + QByteArray::number(i));
    }
    // A paint of a control h pixels high with rows of lh pixels.
    void paint(int h = 100, int lh = 10) { store.preparePaint(lh, h); }
};

// A break closes a piece. Text ending in a break therefore gets no extra line behind it, while two
// breaks in a row leave an empty line between them: a lone CR gives one empty line, CR LF CR LF
// gives two.
TEST(ScrollListStore, AddCutsAtLineBreaks) {
    struct Case {
        const char* name;
        QByteArray text;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"CR LF, LF and a closing CR", "a\r\nb\nc\r", {"a", "b", "c"}},
        {"no break", "abc", {"abc"}},
        {"empty text", "", {}},
        {"lone CR", "\r", {""}},
        {"two CRs give an empty piece", "a\r\rb", {"a", "", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR LF CR LF", "\r\n\r\n", {"", ""}},
        {"text after the last break", "a\rb", {"a", "b"}},
        // Long lines are searched in blocks: breaks past the first block, and
        // in the tail behind the last whole block.
        {"CR in the second block", "0123456789abcdefghij\rk", {"0123456789abcdefghij", "k"}},
        {"LF in the tail", "0123456789abcdefg\nh", {"0123456789abcdefg", "h"}},
        {"no break in a long line", QByteArray(40, 'x'), {QByteArray(40, 'x')}},
    };
    for (const auto& c : cases) {
        Recorder r;
        // The line put in first shows that add() appends, and it leaves something to be current
        // when the text is empty: the count is then 1 and the index 0.
        r.store.add("before");
        r.store.add(c.text);
        Lines expected = c.expected;
        expected.prepend("before");
        EXPECT_EQ(r.store.lines(), expected) << c.name;
        // The newest line becomes current, also when nothing was appended.
        EXPECT_EQ(r.store.itemIndex(), r.store.count() - 1) << c.name;
        // One repaint for each of the two add() calls, however many lines a call made.
        EXPECT_EQ(r.repaints, 2) << c.name;
        // add() moves the current line without raising onSelectionChange; the event belongs to
        // setItemIndex().
        EXPECT_EQ(r.selectionChanges, 0) << c.name;
    }
}

// The text passes the hook once, whole, before it is cut. Without updateLast the result is cut and
// appended; with it the text replaces the last line uncut, so "a\rb" stays one line with its break
// inside.
TEST(ScrollListStore, AddHookFlags) {
    struct Case {
        const char* name;
        Lines before;
        bool ignore;
        bool updateLast;
        QByteArray rewrite; // empty: leave the text
        Lines expected;
        int expectedIndex;
        int expectedRepaints;
    };
    const std::vector<Case> cases = {
        {"ignored", {"x", "y"}, true, false, {}, {"x", "y"}, 0, 0},
        {"ignore wins over update", {"x", "y"}, true, true, {}, {"x", "y"}, 0, 0},
        {"update replaces last, breaks kept", {"x", "y"}, false, true, {}, {"x", "a\rb"}, 0, 1},
        {"update on empty list appends", {}, false, true, {}, {"a", "b"}, 1, 1},
        {"rewritten text is cut", {"x"}, false, false, "p\rq", {"x", "p", "q"}, 2, 1},
        {"rewritten and updated", {"x"}, false, true, "z", {"z"}, 0, 1},
    };
    for (const auto& c : cases) {
        Recorder r;
        for (const auto& l : c.before)
            r.store.add(l);
        // Moved off the newest line, so that an expected index of 0 shows the current line was
        // left where it was. With no lines before, the set rule leaves -1 here, and the later 1
        // comes from the two appended lines.
        r.store.setItemIndex(0);
        // The adds above have already asked for repaints; from here the count belongs to the
        // hooked add() alone.
        r.repaints = 0;
        QByteArray seen;
        // Both flags have to arrive as false on each call, since a hook that leaves them alone
        // means a plain append. The lambda refers to c and seen, which live until the end of this
        // iteration.
        r.store.onAddLine = [&](QObject*, QByteArray& m, bool& ignore, bool& updateLast) {
            EXPECT_FALSE(ignore);
            EXPECT_FALSE(updateLast);
            seen = m;
            if (!c.rewrite.isEmpty()) m = c.rewrite;
            ignore = c.ignore;
            updateLast = c.updateLast;
        };
        r.store.add("a\r\nb");
        EXPECT_EQ(seen, "a\rb") << c.name << ": the hook sees normalised breaks";
        EXPECT_EQ(r.store.lines(), c.expected) << c.name;
        EXPECT_EQ(r.store.itemIndex(), c.expectedIndex) << c.name;
        EXPECT_EQ(r.repaints, c.expectedRepaints) << c.name;
    }
}

// With limit 2 and slack 2 the list may grow to four lines. The fifth add passes 2 + 2 and trims
// back to the limit itself, not to limit plus slack, so the counts run 1, 2, 3, 4, 2. A limit of 0
// turns trimming off, also with a slack of 0.
TEST(ScrollListStore, TrimHappensAtPaintUnlessAddIsBounded) {
    struct Case {
        const char* name;
        int maxLines;
        int slack; // negative: the paint alone trims
        std::vector<int> countAfterEachAdd;
        Lines afterPaint;
    };
    const std::vector<Case> cases = {
        {"paint trims", 3, -1, {1, 2, 3, 4, 5}, {"2", "3", "4"}},
        {"no limit", 0, 0, {1, 2, 3, 4, 5}, {"0", "1", "2", "3", "4"}},
        {"not painted: trimmed at add", 3, 0, {1, 2, 3, 3, 3}, {"2", "3", "4"}},
        {"bounded growth between paints", 2, 2, {1, 2, 3, 4, 2}, {"3", "4"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.store.setMaxLineCount(c.maxLines);
        r.store.setAddTrimSlack(c.slack);
        std::vector<int> counts;
        for (int i = 0; i < 5; ++i) {
            r.store.add(QByteArray::number(i));
            counts.push_back(r.store.count());
            // Trimming takes lines from the front, so the index has to be corrected with the count
            // to keep pointing at the newest line.
            EXPECT_EQ(r.store.itemIndex(), r.store.count() - 1) << c.name;
        }
        EXPECT_EQ(counts, c.countAfterEachAdd) << c.name;
        r.paint();
        EXPECT_EQ(r.store.lines(), c.afterPaint) << c.name;
        EXPECT_EQ(r.store.itemIndex(), r.store.count() - 1) << c.name;
    }
}

TEST(ScrollListStore, ItemIndexSetRule) {
    struct Case {
        const char* name;
        int lines;
        int start; // written directly through Add, then the set rule
        int value;
        int expected;
        int events;
    };
    const std::vector<Case> cases = {
        {"negative goes to first line", 10, 3, -1, 0, 1},
        {"far below goes to first line", 10, 3, -50, 0, 1},
        {"past the end goes to last line", 10, 3, 100, 9, 1},
        {"clamped back to the same line still raises", 10, 9, 100, 9, 1},
        {"same value raises nothing", 10, 9, 9, 9, 0},
        {"inside", 10, 9, 4, 4, 1},
        {"no lines: anything ends as -1", 0, -1, 5, -1, 1},
        {"no lines, -1 again: nothing", 0, -1, -1, -1, 0},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.fill(c.lines);
        // fill() has already left the index on the last line, or at -1 with no lines, so only the
        // other starting points need a set.
        if (c.start != r.store.itemIndex()) r.store.setItemIndex(c.start);
        r.selectionChanges = 0;
        r.store.setItemIndex(c.value);
        EXPECT_EQ(r.store.itemIndex(), c.expected) << c.name;
        EXPECT_EQ(r.selectionChanges, c.events) << c.name;
    }
}

TEST(ScrollListStore, ItemIndexAtWindowTopPullsWindowUp) {
    Recorder r;
    r.fill(100);
    r.store.setItemIndex(50);
    r.paint(); // 10 rows: window 40..50
    ASSERT_EQ(r.store.visibleFirst(), 40);
    r.store.setItemIndex(45);
    EXPECT_EQ(r.store.visibleFirst(), 40);
    r.store.setItemIndex(40);
    EXPECT_EQ(r.store.visibleFirst(), 39);
}

TEST(ScrollListStore, WindowPlacement) {
    struct Case {
        const char* name;
        int lines;
        bool current;                  // false: lines put in without Add, so no line is current
        int height;                    // rows of 10 pixels
        std::vector<int> currentLines; // each set, then painted
        // Negative when there are fewer lines than rows, because the window ends on the newest
        // line: 3 lines in 20 rows give 2 - 20 = -18. Code that walks the window has to expect
        // indexes without a line.
        int first;
        int last;
    };
    const std::vector<Case> cases = {
        {"few lines sit on the bottom edge", 3, true, 200, {}, -18, 2},
        {"newest line current", 100, true, 100, {}, 89, 99},
        {"first line current", 100, true, 100, {0}, 0, 10},
        {"moving up past the window top", 100, true, 100, {50, 40, 30}, 30, 40},
        {"moving down past the window bottom", 100, true, 100, {0, 5, 25}, 15, 25},
        {"inside the window: no move", 100, true, 100, {0, 10}, 0, 10},
        {"first line current, fewer lines than rows", 5, true, 100, {0}, -5, 4},
        {"empty list", 0, true, 100, {}, -11, -1},
        {"no current line", 100, false, 100, {}, 0, 10},
        {"no current line, fewer lines than rows", 5, false, 100, {}, -6, 4},
    };
    for (const auto& c : cases) {
        Recorder r;
        if (c.current) {
            r.fill(c.lines);
        } else {
            for (int i = 0; i < c.lines; ++i)
                r.store.addLines({QByteArray::number(i)});
            // setItemIndex(-1) would go to the first line by the set rule, so the state without a
            // current line has to be written through keepItemIndex().
            r.store.keepItemIndex(-1);
        }
        r.paint(c.height);
        for (int i : c.currentLines) {
            r.store.setItemIndex(i);
            r.paint(c.height);
        }
        EXPECT_EQ(r.store.visibleLines(), c.height / 10) << c.name;
        EXPECT_EQ(r.store.visibleFirst(), c.first) << c.name;
        EXPECT_EQ(r.store.visibleLast(), c.last) << c.name;
    }
}

TEST(ScrollListStore, RowWalkAndClickHitsStrictlyInsideARow) {
    struct Case {
        const char* name;
        FillDirection dir;
        int lines;
        int y;
        int expected; // itemIndex after the click
    };
    // 10 rows of 10 pixels, newest line current before the click.
    const std::vector<Case> cases = {
        {"inside the bottom row", dirFromTop, 10, 95, 9},
        {"inside the row above", dirFromTop, 10, 85, 8},
        {"top pixel of a row hits nothing", dirFromTop, 10, 80, 9},
        {"topmost row", dirFromTop, 10, 5, 0},
        {"empty row above few lines: negative index", dirFromTop, 3, 5, -7},
        {"from bottom: top row holds the newest", dirFromBottom, 10, 5, 9},
        {"from bottom: second row", dirFromBottom, 10, 15, 8},
        {"from bottom: top pixel", dirFromBottom, 10, 10, 9},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.store.setFillDirection(c.dir);
        r.fill(c.lines);
        r.paint();
        // The walk starts at the row of the newest line: the bottom row, 100 - 10 = 90, when
        // filling from the top, and the top row at 0 in the other direction.
        EXPECT_EQ(r.store.firstRowTop(100), c.dir == dirFromTop ? 90 : 0) << c.name;
        r.selectionChanges = 0;
        r.store.selectLineAt(c.y, 100);
        EXPECT_EQ(r.store.itemIndex(), c.expected) << c.name;
        // A click writes the index directly, so neither the set rule nor its event applies.
        EXPECT_EQ(r.selectionChanges, 0) << c.name;
    }
}

TEST(ScrollListStore, NavigationKeys) {
    struct Case {
        const char* name;
        FillDirection dir;
        int start;
        ListKey key;
        int expected;
        int aboveTop;
        int belowBottom;
    };
    // 50 lines, 10 visible rows.
    const std::vector<Case> cases = {
        {"up", dirFromTop, 20, ListKey::Up, 19, 0, 0},
        {"down", dirFromTop, 20, ListKey::Down, 21, 0, 0},
        {"up on first line", dirFromTop, 0, ListKey::Up, 0, 1, 0},
        {"down on last line", dirFromTop, 49, ListKey::Down, 49, 0, 1},
        {"page down", dirFromTop, 20, ListKey::PageDown, 30, 0, 0},
        {"page up clamps", dirFromTop, 5, ListKey::PageUp, 0, 0, 0},
        {"page down at the end raises nothing", dirFromTop, 49, ListKey::PageDown, 49, 0, 0},
        {"home", dirFromTop, 20, ListKey::Home, 0, 0, 0},
        {"end", dirFromTop, 20, ListKey::End, 49, 0, 0},
        {"other key", dirFromTop, 20, ListKey::Other, 20, 0, 0},
        {"from bottom: up goes to newer", dirFromBottom, 20, ListKey::Up, 21, 0, 0},
        {"from bottom: up on last line", dirFromBottom, 49, ListKey::Up, 49, 1, 0},
        {"from bottom: down on first line", dirFromBottom, 0, ListKey::Down, 0, 0, 1},
        {"from bottom: page down", dirFromBottom, 20, ListKey::PageDown, 10, 0, 0},
        {"from bottom: home", dirFromBottom, 20, ListKey::Home, 49, 0, 0},
        {"from bottom: end", dirFromBottom, 20, ListKey::End, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.store.setFillDirection(c.dir);
        r.fill(50);
        // The paint gives the store its ten visible rows, the step of the page keys in the table:
        // 20 becomes 30. Page moves are clamped to the list and raise neither edge event.
        r.paint();
        r.store.setItemIndex(c.start);
        r.store.keyDown(c.key, false);
        EXPECT_EQ(r.store.itemIndex(), c.expected) << c.name;
        EXPECT_EQ(r.aboveTop, c.aboveTop) << c.name;
        EXPECT_EQ(r.belowBottom, c.belowBottom) << c.name;
    }
}

// From -1, Up finds nothing above and raises the event without changing the index, while Down goes
// to -1 + 1 = 0, the first line.
TEST(ScrollListStore, MovesWithoutCurrentLine) {
    Recorder r;
    for (int i = 0; i < 5; ++i)
        r.store.addLines({QByteArray::number(i)});
    r.store.keepItemIndex(-1);
    ASSERT_EQ(r.store.itemIndex(), -1);
    r.store.keyDown(ListKey::Up, false);
    EXPECT_EQ(r.aboveTop, 1);
    EXPECT_EQ(r.store.itemIndex(), -1);
    r.store.keyDown(ListKey::Down, false);
    EXPECT_EQ(r.store.itemIndex(), 0);
}

TEST(ScrollListStore, WheelMovesOneLinePerMessage) {
    struct Case {
        // Just the sign counts, not the size: -360 and -1 both move from 20 to 21. Zero is handled
        // with the positive values and moves up to 19.
        int delta;
        int expected;
    };
    const std::vector<Case> cases = {{-360, 21}, {-120, 21}, {-1, 21},
                                     {120, 19},  {720, 19},  {0, 19}};
    for (const auto& c : cases) {
        Recorder r;
        r.fill(50);
        r.store.setItemIndex(20);
        r.store.wheel(c.delta);
        EXPECT_EQ(r.store.itemIndex(), c.expected) << "delta " << c.delta;
    }
}

TEST(ScrollListStore, ShiftSelection) {
    struct Press {
        ListKey key;
        bool shift;
    };
    struct Case {
        const char* name;
        int start;
        std::vector<Press> presses; // ListKey::Other with shift: a capital typed
        int anchor, tail, current;
        bool selecting;
    };
    const std::vector<Case> cases = {
        {"shift+down twice: range ends before the current line",
         5,
         {{ListKey::Down, true}, {ListKey::Down, true}},
         5,
         6,
         7,
         true},
        {"a plain key closes the range at the current line",
         5,
         {{ListKey::Down, true},
          {ListKey::Down, true},
          {ListKey::Down, false}},
         5,
         7,
         8,
         false},
        {"upwards",
         5,
         {{ListKey::Up, true}, {ListKey::Up, true}, {ListKey::Up, false}},
         5,
         3,
         2,
         false},
        {"capitals typed make no range",
         5,
         {{ListKey::Other, true}, {ListKey::Other, true}, {ListKey::Other, false}},
         -1,
         -1,
         5,
         false},
        {"a typed capital closes an open range at the current line",
         5,
         {{ListKey::Down, true}, {ListKey::Down, true}, {ListKey::Other, true}},
         5,
         7,
         7,
         false},
        {"plain keys make no range", 5, {{ListKey::Down, false}}, -1, -1, 6, false},
        {"a later range replaces the first",
         5,
         {{ListKey::Down, true},
          {ListKey::Down, false},
          {ListKey::End, false},
          {ListKey::Up, true},
          {ListKey::Other, false}},
         9,
         8,
         8,
         false},
    };
    for (const auto& c : cases) {
        Recorder r;
        r.fill(10);
        r.paint();
        // The set makes the starting line current after the paint, and the first shifted move
        // takes its anchor from there: 5 in the first case.
        r.store.setItemIndex(c.start);
        for (const auto& p : c.presses)
            r.store.keyDown(p.key, p.shift);
        EXPECT_EQ(r.store.selectionAnchor(), c.anchor) << c.name;
        EXPECT_EQ(r.store.selectionTail(), c.tail) << c.name;
        EXPECT_EQ(r.store.itemIndex(), c.current) << c.name;
        EXPECT_EQ(r.store.shiftSelecting(), c.selecting) << c.name;
    }
}

TEST(ScrollListStore, ShiftClickExtendsAndPlainClickCloses) {
    Recorder r;
    r.fill(10);
    r.paint(); // rows: line i at top 90 - (9 - i) * 10
    r.store.setItemIndex(2);
    r.store.leftButtonDown(50, 65, 200, 100, true); // line 6
    EXPECT_EQ(r.store.itemIndex(), 6);
    EXPECT_EQ(r.store.selectionAnchor(), 6);
    r.store.leftButtonDown(50, 35, 200, 100, true); // line 3, range still open
    EXPECT_EQ(r.store.selectionTail(), 3);
    r.store.leftButtonDown(50, 85, 200, 100, false); // line 8 closes the range there
    EXPECT_EQ(r.store.selectionStart(), 6);
    EXPECT_EQ(r.store.selectionEnd(), 8);
    EXPECT_FALSE(r.store.shiftSelecting());
    // Both ends belong to the range.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.store.isSelected(i), i >= 6 && i <= 8) << i;
}

TEST(ScrollListStore, SelectionReadersAndWriters) {
    Recorder r;
    // No selection: both readers give the current line, also with no lines.
    EXPECT_EQ(r.store.selectionStart(), -1);
    EXPECT_EQ(r.store.selectionEnd(), -1);
    // This is how a select-all would call the writers. With no lines, 0 and count - 1 = -1 are
    // both out of range, so neither is stored.
    r.store.setSelectionStart(0);
    r.store.setSelectionEnd(r.store.count() - 1);
    EXPECT_EQ(r.store.selectionAnchor(), -1) << "select all on an empty list is ignored";
    EXPECT_EQ(r.store.selectionTail(), -1);

    r.fill(10);
    r.store.setItemIndex(4);
    EXPECT_EQ(r.store.selectionStart(), 4);
    EXPECT_EQ(r.store.selectionEnd(), 4);

    // The current line is still 4, so a 7 from both readers shows that the stored anchor goes
    // before the fallback.
    r.store.setSelectionStart(7);
    EXPECT_EQ(r.store.selectionStart(), 7);
    EXPECT_EQ(r.store.selectionEnd(), 7) << "anchor alone answers for the end";
    EXPECT_FALSE(r.store.isSelected(7)) << "an anchor without a tail highlights nothing";

    r.store.setSelectionStart(0);
    r.store.setSelectionEnd(9);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(r.store.isSelected(i)) << i;
    EXPECT_EQ(r.store.selectionStart(), 0);
    EXPECT_EQ(r.store.selectionEnd(), 9);

    // With ten lines the valid values are 0 to 9. A value outside leaves the stored end as it was
    // instead of clearing or clamping it.
    r.store.setSelectionEnd(10); // out of range: nothing
    r.store.setSelectionStart(-1);
    EXPECT_EQ(r.store.selectionStart(), 0);
    EXPECT_EQ(r.store.selectionEnd(), 9);
}

TEST(ScrollListStore, ClearDropsTheSelection) {
    Recorder r;
    r.fill(10);
    r.store.setSelectionStart(5);
    r.store.setSelectionEnd(9);
    r.store.clear();
    EXPECT_EQ(r.store.count(), 0);
    EXPECT_EQ(r.store.selectionAnchor(), -1);
    EXPECT_EQ(r.store.selectionTail(), -1);
    EXPECT_EQ(r.store.itemIndex(), 9) << "Clear leaves the index until the next paint";
    r.paint();
    EXPECT_EQ(r.store.itemIndex(), -1);
    r.fill(10);
    EXPECT_FALSE(r.store.isSelected(5)) << "new lines are not selected";

    // With no limit the paint leaves a stale index alone.
    Recorder u;
    // The first store kept its default limit, and there the paint corrected the index to -1.
    // Without a limit that correction does not run, and the index stays at 2 with no lines in the
    // list.
    u.store.setMaxLineCount(0);
    u.fill(3);
    u.store.clear();
    u.paint();
    EXPECT_EQ(u.store.itemIndex(), 2);
}

// The lines a copy would take: from the smaller reader to the larger, those
// that exist.
Lines selectedLines(const ScrollListStore& s) {
    Lines out;
    // An upwards range has its anchor below its tail, so the two are put in order first. With
    // nothing selected both readers give the current line, hence one line, or none at all when
    // that is -1 and the bounds check drops it.
    const int a = std::min(s.selectionStart(), s.selectionEnd());
    const int b = std::max(s.selectionStart(), s.selectionEnd());
    for (int i = a; i <= b; ++i)
        if (i >= 0 && i < s.count()) out << s.lines()[i];
    return out;
}

TEST(ScrollListStore, SelectionStaysOnItsLinesWhenTheOldestAreTrimmed) {
    struct Case {
        const char* name;
        int anchor, tail; // tail -1: anchor alone
        int added;        // lines added past the limit of 10
        int addSlack;     // negative: the paint trims
        Lines expected;   // what a copy takes afterwards
        bool dropped;     // no stored selection is left
    };
    const std::vector<Case> cases = {
        {"range shifts", 5, 8, 3, -1, {"line 5", "line 6", "line 7", "line 8"}, false},
        {"upwards range shifts", 8, 5, 3, -1, {"line 5", "line 6", "line 7", "line 8"}, false},
        {"trimmed at add", 5, 8, 3, 0, {"line 5", "line 6", "line 7", "line 8"}, false},
        {"head of the range gone", 1, 4, 3, -1, {"line 3", "line 4"}, false},
        {"head gone, upwards", 4, 1, 3, -1, {"line 3", "line 4"}, false},
        {"anchor alone shifts", 6, -1, 2, -1, {"line 6"}, false},
        // With the whole selection gone the readers fall back to the current
        // line, the newest.
        {"whole range gone", 0, 2, 3, -1, {"line 12"}, true},
        {"anchor alone gone", 1, -1, 2, -1, {"line 11"}, true},
    };
    for (const auto& c : cases) {
        Recorder r;
        // Set before the fill: ten lines just fit the limit, so nothing has been trimmed when the
        // selection is stored and its indexes equal the numbers in the text.
        r.store.setMaxLineCount(10);
        r.store.setAddTrimSlack(c.addSlack);
        r.fill(10);
        r.store.setSelectionStart(c.anchor);
        if (c.tail >= 0) r.store.setSelectionEnd(c.tail);
        for (int i = 10; i < 10 + c.added; ++i)
            r.store.add("line " + QByteArray::number(i));
        r.paint();
        ASSERT_EQ(r.store.count(), 10) << c.name;
        EXPECT_EQ(selectedLines(r.store), c.expected) << c.name;
        // Both must be gone. An anchor alone has a tail of -1 from the start, and still counts as
        // a stored selection.
        EXPECT_EQ(r.store.selectionAnchor() < 0 && r.store.selectionTail() < 0, c.dropped)
            << c.name;
        // Rows are drawn selected only between two stored ends.
        for (int i = 0; i < r.store.count(); ++i)
            EXPECT_EQ(r.store.isSelected(i),
                      c.tail >= 0 && !c.dropped && c.expected.contains(r.store.lines()[i]))
                << c.name << " row " << i;
    }
}

TEST(ScrollListStore, CurrentLineStaysOnItsLineWhenTheOldestAreTrimmed) {
    Recorder r;
    r.fill(10);
    r.store.setItemIndex(6);
    r.store.setMaxLineCount(7); // lines 0..2 go at the next paint
    r.paint();
    ASSERT_EQ(r.store.count(), 7);
    // Three lines left the front, so 6 - 3 = 3.
    EXPECT_EQ(r.store.itemIndex(), 3);
    EXPECT_EQ(r.store.lines()[r.store.itemIndex()], "line 6");

    r.store.setItemIndex(4); // "line 7"
    r.store.setMaxLineCount(5);
    r.paint();
    EXPECT_EQ(r.store.lines()[r.store.itemIndex()], "line 7");
    // The index is 2 by now. Removing three lines would take it below zero, and it becomes -1
    // rather than moving to a neighbour, so a copy takes nothing.
    r.store.setMaxLineCount(2); // "line 5" to "line 7" go
    r.paint();
    EXPECT_EQ(r.store.itemIndex(), -1) << "the current line is gone";
    EXPECT_TRUE(selectedLines(r.store).isEmpty());
}

TEST(ScrollListStore, ThumbArithmetic) {
    struct Case {
        const char* name;
        int lines;
        int current;
        // Window indexes are scaled by height over lines. For 1000 lines the window 490..500 maps
        // to 49..50, too thin to grab, so the top is pulled up to eight pixels: 42..50. At the
        // start of the list 0..10 maps to 0..1, with no room above.
        int y1, y2;
    };
    // Control 100 pixels high, rows of 10.
    const std::vector<Case> cases = {
        {"window at the end", 100, 99, 89, 100},
        {"window at the start", 100, 0, 0, 10},
        {"thin thumb grows upwards", 1000, 500, 42, 50},
        {"thin thumb at the top stops at 1", 1000, 0, 1, 1},
    };
    for (const auto& c : cases) {
        Recorder r;
        // The default limit must not cut the 1000 lines at the paint, or the scaling would work
        // with another count.
        r.store.setMaxLineCount(0);
        r.fill(c.lines);
        r.store.setItemIndex(c.current);
        r.paint();
        int y1 = 0;
        int y2 = 0;
        ASSERT_TRUE(r.store.thumbRange(100, 3, true, y1, y2)) << c.name;
        EXPECT_EQ(y1, c.y1) << c.name;
        EXPECT_EQ(y2, c.y2) << c.name;
    }
    // The second argument is the smallest number of lines that gets a thumb, so two lines fail
    // with 3 and pass with 2.
    Recorder two;
    two.fill(2);
    two.paint();
    int y1 = 0;
    int y2 = 0;
    EXPECT_FALSE(two.store.thumbRange(100, 3, true, y1, y2)) << "no thumb below three lines";
    EXPECT_TRUE(two.store.thumbRange(100, 2, false, y1, y2)) << "the drag hit test needs two";
}

TEST(ScrollListStore, ThumbDrag) {
    Recorder r;
    r.fill(100);
    r.paint(); // window 89..99: thumb 89..100 in a bar at x 192..199 of a 200 wide control
    r.store.leftButtonDown(195, 50, 200, 100, false);
    EXPECT_EQ(r.store.dragAnchorY(), -1) << "bar hit outside the thumb";
    r.store.leftButtonDown(195, 95, 200, 100, false);
    EXPECT_EQ(r.store.dragAnchorY(), 95);
    // The list holds a single entry, so the click beside the thumb reported nothing.
    EXPECT_EQ(r.debug, QStringList{QStringLiteral("mousedown: 95")});

    r.store.mouseMove(85, 100); // 10 pixels of 100 = 10 of 100 lines
    EXPECT_EQ(r.store.itemIndex(), 89);
    r.store.mouseMove(88, 100); // 3 pixels: 3 lines
    EXPECT_EQ(r.store.itemIndex(), 92);
    r.store.mouseMove(88, 100); // no movement: still a scroll of 0
    EXPECT_EQ(r.store.itemIndex(), 92);
    EXPECT_EQ(r.belowBottom, 0);
    // The index is changed from outside while the drag stays open; the anchor remains at 88, so
    // the next move is worth 0 lines.
    r.store.setItemIndex(99);
    r.store.mouseMove(88, 100);
    EXPECT_EQ(r.belowBottom, 1) << "a move worth 0 lines at the end raises the event";

    r.store.mouseUp();
    EXPECT_EQ(r.store.dragAnchorY(), -1);
    r.store.mouseMove(10, 100);
    EXPECT_EQ(r.store.itemIndex(), 99) << "no drag after release";
}

// The head grows until it and the "#" no longer fit, and the cut comes there: eight bytes plus "#"
// are 90 and fit in 92, nine are 100 and do not. At width 40 even three are too wide, yet pieces
// keep four bytes. An empty piece is dropped here, while the unwrapped add() stores it as an empty
// line.
TEST(ScrollListStore, WrapCutsAtTheAvailableWidth) {
    struct Case {
        const char* name;
        bool wrap;
        int width;
        QByteArray text;
        Lines expected;
    };
    // Every byte 10 pixels wide; 100 pixels leave 92 for text, so a head of
    // nine plus the measuring "#" no longer fits.
    const std::vector<Case> cases = {
        {"long text",
         true,
         100,
         "abcdefghijklmnopqrstuvwxyz",
         {"abcdefghi", "jklmnopqr", "stuvwxyz"}},
        {"rest trimmed after a cut", true, 100, "abcdefghi   jkl", {"abcdefghi", "jkl"}},
        {"empty piece adds nothing", true, 100, "a\r\rb", {"a", "b"}},
        {"pieces of at least four bytes", true, 40, "abcdefgh", {"abcd", "efgh"}},
        {"narrow buffer: no wrap",
         true,
         32,
         "abcdefghijklmnopqrstuvwxyz",
         {"abcdefghijklmnopqrstuvwxyz"}},
        {"wrap off", false, 100, "abcdefghijklmnopqrstuvwxyz", {"abcdefghijklmnopqrstuvwxyz"}},
    };
    for (const auto& c : cases) {
        Recorder r;
        // A fixed width per byte makes the cuts independent of fonts.
        r.store.textWidth = [](const QByteArray& t) { return static_cast<int>(t.size()) * 10; };
        r.store.setWrapText(c.wrap);
        // Wrapping happens in add(), so the width has to be known before the text arrives; no
        // paint takes part.
        r.store.setWrapWidth(c.width);
        r.store.add(c.text);
        EXPECT_EQ(r.store.lines(), c.expected) << c.name;
    }
}

} // namespace
