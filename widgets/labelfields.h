#pragma once

#include <QLineEdit>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class BoardLabels;
class BoxService;

// A field for the label of the board about to be flashed. A barcode scanner
// types like a keyboard, a burst of characters ending in Enter; the field
// takes the Enter itself (it never presses the window's action button) and
// says that a label was scanned.
class LabelField : public QLineEdit
{
    Q_OBJECT

public:
    explicit LabelField(QWidget* parent = nullptr);

    // What an empty field shows.
    static constexpr char ScanText[] = "Scan label";

Q_SIGNALS:
    void scanned(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The window's label fields, one per port (the single port's, or one per
// row of the gang view), and the station's labels (station/boardlabels.h)
// that they fill. A scan into a field offers the label for that field's
// port: a label that the rules refuse, or that belongs to another board, is
// told in a box and the field cleared; one that is taken stays until its
// port's next board takes it, and the focus moves to the next empty field,
// so that a gang's fields fill in order. A port that took its label shows
// it as the field's placeholder until the station's work is over.
class LabelFields : public QObject
{
    Q_OBJECT

public:
    // window: the owner of boxes. accepted: called after each label that
    // was taken (the configuration's StartOnScan starts the job there).
    LabelFields(std::vector<LabelField*> fields, BoardLabels& labels, BoxService& boxes, QWidget* window,
                std::function<void()> accepted, QObject* parent = nullptr);

    // The first empty field takes the focus.
    void focusNextEmpty();
    // The station's work is over: no field shows a board in hand any more,
    // and the first empty one takes the focus.
    void stationEnded();

private:
    void onScanned(int port, const QString& text);

    std::vector<LabelField*> m_fields;
    BoardLabels& m_labels;
    BoxService& m_boxes;
    QWidget* m_window;
    std::function<void()> m_accepted;
};
