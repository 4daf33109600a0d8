#pragma once
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <vector>

#include "update/NotesView.h"

class AutoUpdate;

// The update window: offers the newer version that the engine found, with
// its release notes, and shows the install's progress. Not modal, no owner,
// no close box; one at a time (instance()/current()). Closing destroys it.
class AutoUpdateWindow : public QDialog {
    Q_OBJECT
public:
    // The open window, or a newly built one (built hidden: the caller fills
    // and shows it).
    static AutoUpdateWindow* instance();
    // The open window, or nullptr.
    static AutoUpdateWindow* current();

    QPushButton* btnInstall() const { return m_btnInstall; }
    QPushButton* btnLater() const { return m_btnLater; }
    QLabel* lblHeadline() const { return m_lblHeadline; }
    QLabel* lblSubheadline() const { return m_lblSubheadline; }
    QLabel* lblDownload() const { return m_lblDownload; }
    QProgressBar* pbProgress() const { return m_pbProgress; }
    NotesView* htmlInfo() const { return m_htmlInfo; }
    QLabel* Label1() const { return m_label1; }
    QLabel* imgIcon() const { return m_imgIcon; }

    // The update object that filled the window; the install goes through
    // its engine client.
    AutoUpdate* updateParent() const { return m_parent; }
    void setUpdateParent(AutoUpdate* p) { m_parent = p; }

    // Closes (and so destroys) the window on the program's behalf.
    void closeWindow();
    QString getAppResourcesPath() const;

    // "Installieren" and "Jetzt nicht".
    void btnInstall_Action();
    void btnLater_Action();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    AutoUpdateWindow();
    void CreateControls();
    void Event_Opening();
    // Places a control and records its distances to the window's edges.
    void place(QWidget* w, const QRect& r, int anchors);

    enum Anchor { Left = 1, Top = 2, Right = 4, Bottom = 8 };
    struct Anchored {
        QPointer<QWidget> widget;
        QRect rect;
        int anchors;
    };
    std::vector<Anchored> m_anchored;
    QSize m_designSize{600, 450};

    QPushButton* m_btnInstall = nullptr;
    QPushButton* m_btnLater = nullptr;
    QLabel* m_lblHeadline = nullptr;
    QLabel* m_lblSubheadline = nullptr;
    QLabel* m_lblDownload = nullptr;
    QProgressBar* m_pbProgress = nullptr;
    NotesView* m_htmlInfo = nullptr;
    QLabel* m_label1 = nullptr;
    QLabel* m_imgIcon = nullptr;
    QPointer<AutoUpdate> m_parent;
    bool m_centred = false;
    bool m_programClose = false;
};
