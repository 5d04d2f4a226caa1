#pragma once

#include <QObject>
#include <functional>

#include "shell/operation_runner.h"

namespace sq {

class TMainForm;

/**
 * The runner's host for the windows. Calls from a worker are carried to the
 * UI thread and waited for (the UI thread is serving the progress window's
 * loop then); calls on the UI thread act at once. The overview is built on
 * the calling thread, so a long build never stalls the UI.
 */
class TQtHost : public QObject, public IRunnerHost {
    Q_OBJECT
public:
    explicit TQtHost(TMainForm& main);

    void SetCaption(const std::string& caption) override;
    void RefreshChannelBox(TDocument& doc) override;
    void BuildOverview(TDocument& doc) override;
    void ShowProperties(TDocument& doc) override;
    void CloseProgress(TDocument* doc) override;
    void ShowMessage(const std::string& text) override;

    /** Runs f on the UI thread and waits for it. */
    void OnUi(const std::function<void()>& f);

private:
    TMainForm& Main;
};

}  // namespace sq
