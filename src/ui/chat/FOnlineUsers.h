#pragma once

#include "messaging/DDirectMsg.h"
#include "ui/FKVCustomForm.h"

#include <memory>

class QAction;
class QSortFilterProxyModel;
class QTableView;
class QToolBar;
class QToolButton;

namespace kv {

class DataSetTableModel;

// Who of the user's company is online: a grid of the service's users ("grid": status image,
// first and last name, online users first) and "Send message..." ("aSendMessage"), which asks
// the selected user for a conversation. The grid follows the service's reloads of the users
// and keeps the selected user selected through them.
class TfrmONLINEUSERS : public TfrmKVCustomBaseForm {
    Q_OBJECT
public:
    explicit TfrmONLINEUSERS(IDirectMsg& service, QWidget* parent = nullptr);
    ~TfrmONLINEUSERS() override;

    // USER_ID of the grid's current row; 0 when there is none.
    int selectedUserID() const;

    // "Send message...": asks the selected user for a conversation.
    QAction* aSendMessage;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Binds the grid to the service's users and moves the window to the work area's top left.
    void afterFirstPaint() override;

private:
    void sendMessageExecute();
    // The USER_ID at the grid's row; 0 when it has none.
    int userIdAt(int row) const;
    void rememberSelection();
    void restoreSelection();

    IDirectMsg& m_service;
    std::unique_ptr<DataSetTableModel> m_users;
    std::unique_ptr<QSortFilterProxyModel> m_shown;
    // The user of the grid's current row, noted as it changes; 0 for none.
    int m_currentUser = 0;
    // m_currentUser as it was when the grid's model began to reset.
    int m_selectedBeforeReset = 0;

    QToolBar* ToolBar;
    QToolButton* btnSendMessage;
    QTableView* grid;
};

} // namespace kv
