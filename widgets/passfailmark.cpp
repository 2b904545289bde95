#include "widgets/passfailmark.h"

namespace {

// Background and text colours; dark enough under white text to read in a
// bright room.
struct Look
{
    const char* background;
    const char* foreground;
};

Look lookOf(PassFailMark::Mark mark)
{
    switch (mark) {
    case PassFailMark::Mark::Passed: return {"#1e7b34", "#ffffff"};
    case PassFailMark::Mark::Failed: return {"#b3261e", "#ffffff"};
    case PassFailMark::Mark::Busy: return {"#1f5fa8", "#ffffff"};
    case PassFailMark::Mark::Gone: return {"#5f6368", "#ffffff"};
    case PassFailMark::Mark::Idle: break;
    }
    return {"transparent", "palette(text)"};
}

} // namespace

PassFailMark::PassFailMark(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    setFont(bold);
    setMinimumWidth(fontMetrics().horizontalAdvance(textOf(Mark::Failed)) + 16);
    setMark(Mark::Idle);
}

PassFailMark::Mark PassFailMark::markOf(JobResultKind kind)
{
    switch (kind) {
    case JobResultKind::Completed: return Mark::Passed;
    case JobResultKind::PortFailed: return Mark::Gone;
    case JobResultKind::Cancelled: return Mark::Idle;
    case JobResultKind::Failed:
    case JobResultKind::TimedOut:
    case JobResultKind::NotVerified: return Mark::Failed;
    }
    return Mark::Failed;
}

QString PassFailMark::wordOf(Mark mark)
{
    switch (mark) {
    case Mark::Passed: return QStringLiteral("Pass");
    case Mark::Failed: return QStringLiteral("Fail");
    case Mark::Busy: return QStringLiteral("Busy");
    case Mark::Gone: return QStringLiteral("Gone");
    case Mark::Idle: break;
    }
    return QStringLiteral("No result");
}

QString PassFailMark::textOf(Mark mark)
{
    switch (mark) {
    case Mark::Passed: return QStringLiteral("\u2714 PASS");
    case Mark::Failed: return QStringLiteral("\u2718 FAIL");
    case Mark::Busy: return QStringLiteral("BUSY");
    case Mark::Gone: return QStringLiteral("GONE");
    case Mark::Idle: break;
    }
    return QString();
}

void PassFailMark::setMark(Mark mark)
{
    m_mark = mark;
    setText(textOf(mark));
    setAccessibleName(wordOf(mark));
    const Look look = lookOf(mark);
    setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; border: 1px solid palette(mid); "
                                 "border-radius: 3px; padding: 1px 6px; }")
                      .arg(QLatin1String(look.background), QLatin1String(look.foreground)));
}
