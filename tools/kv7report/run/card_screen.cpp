#include "kv7report/run/card_screen.h"

#include "kv7report/run/platform.h"
#include "kv7report/run/run_mode.h"

namespace
{

const char* const ERASE_LINE_END = "\x1b[K";
const char* const ERASE_SCREEN_END = "\x1b[J";

// ESC [ n A or B: the cursor n lines up or down, in its column.
std::string CursorMoved(size_t lines, char direction)
{
    return lines == 0 ? std::string() : "\x1b[" + std::to_string(lines) + direction;
}

// The status lines shown: the cards that have one.
std::vector<std::string> Shown(const CardScreen& screen)
{
    std::vector<std::string> shown;
    for (const std::string& status : screen.statuses)
    {
        if (!status.empty())
            shown.push_back(status.substr(0, screen.columns));
    }
    return shown;
}

// The block erased, the lines written where it was, and the block again below them.
std::string Redrawn(CardScreen* screen, const std::string& lines)
{
    std::string text;
    if (screen->drawn != 0)
        text = "\r" + CursorMoved(screen->drawn - 1, 'A') + ERASE_SCREEN_END;
    text += lines;
    const std::vector<std::string> shown = Shown(*screen);
    for (size_t i = 0; i < shown.size(); ++i)
        text += (i == 0 ? "" : "\n") + shown[i];
    screen->drawn = shown.size();
    return text;
}

// Where the card's status line is in the block, or -1 while it has none.
int ShownRow(const CardScreen& screen, size_t slot)
{
    if (screen.statuses[slot].empty())
        return -1;
    int row = 0;
    for (size_t i = 0; i < slot; ++i)
        row += screen.statuses[i].empty() ? 0 : 1;
    return row;
}

} // namespace

size_t UnwrappedWidth()
{
    const int columns = TerminalColumns();
    // A line as wide as the screen would leave the cursor waiting to wrap.
    return columns > 1 ? static_cast<size_t>(columns - 1) : std::string::npos;
}

bool CardScreenPossible(size_t cards)
{
    if (!EnableTerminalCursorMoves())
        return false;
    int columns = 0;
    int rows = 0;
    TerminalSize(&columns, &rows);
    return rows == 0 || cards < static_cast<size_t>(rows); // a row left for the lines above
}

void StartCardScreen(CardScreen* screen, const std::vector<uint32_t>& cards)
{
    screen->cards = cards;
    screen->statuses.assign(cards.size(), std::string());
    screen->columns = UnwrappedWidth();
    screen->drawn = 0;
}

void ShowCardLine(CardScreen* screen, const std::string& line, ReportContext* context)
{
    std::lock_guard<std::mutex> hold(screen->lock);
    const std::string text = Redrawn(screen, line + "\n");
    WriteStandardOutput(text.data(), text.size(), context);
}

void ShowCardStatus(CardScreen* screen, uint32_t card, const std::string& status,
                    ReportContext* context)
{
    std::lock_guard<std::mutex> hold(screen->lock);
    screen->columns = UnwrappedWidth();
    size_t slot = 0;
    while (slot < screen->cards.size() && screen->cards[slot] != card)
        ++slot;
    if (slot == screen->cards.size() || status.empty())
        return;
    const int row = ShownRow(*screen, slot);
    screen->statuses[slot] = status;
    std::string text;
    if (row < 0)
        text = Redrawn(screen, std::string()); // a line more in the block
    else
    {
        // Only its own line: up to it, rewritten, and down to the block's last line again.
        const size_t below = screen->drawn - 1 - static_cast<size_t>(row);
        text = "\r" + CursorMoved(below, 'A') + status.substr(0, screen->columns) + ERASE_LINE_END +
               CursorMoved(below, 'B');
    }
    WriteStandardOutput(text.data(), text.size(), context);
}

void FinishCardScreen(CardScreen* screen, ReportContext* context)
{
    std::lock_guard<std::mutex> hold(screen->lock);
    if (screen->drawn != 0)
        WriteStandardOutput("\n", 1, context);
    screen->drawn = 0;
}
