#pragma once

#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"

#include <QDialog>
#include <QPointer>
#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace varn {

class DataBrowseModel;

// The sheet that imports a CSV file into the relation of a data browser:
// the file, its delimiter, encoding, header row and NULL token, the mapping
// of table columns to CSV fields, a preview, and the import run with its
// progress, Stop and report. Open it with open(). While an import runs the
// sheet stays open (Close, Escape and the window's close button do
// nothing), so its progress and Stop show why the session is busy; a sheet
// destroyed meanwhile does not stop the run, which goes on as its own job.
class ImportSheet : public QDialog
{
    Q_OBJECT

public:
    ImportSheet(std::shared_ptr<DataBrowseModel> browse, QWidget *parent = nullptr);
    ~ImportSheet() override;

    // Takes the file the user chose in the open panel.
    void takeFile(const QString &path);

    const ImportSheetState &state() const { return m_state; }
    // Whether the file is being read with the options shown (or a NULL
    // token being typed is yet to be read with): Import waits for it.
    bool isReading() const;
    bool isImporting() const { return m_isImporting; }
    const QString &progressText() const { return m_progressText; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void chooseFile();
    // Reads the file with the present options on a worker; the window goes
    // on. A read started later wins over one still running.
    void startRead();
    void runImport();
    void stopImport();
    void buildMappingRows();
    void growForMappingList();
    // Gives the preview's lines the height their text's marks need.
    void fitPreviewLines();
    void updateView();

    std::shared_ptr<DataBrowseModel> m_browse;
    ImportSheetState m_state;
    QPointer<ImportJob> m_job;
    bool m_isImporting = false;
    QString m_progressText;
    bool m_cancelRequested = false;
    // Reads started and not yet ended; the last one started is taken.
    int m_readsPending = 0;
    quint64 m_readGeneration = 0;
    // Stops the last read started between its chunks, once a newer read
    // replaces it or the sheet goes: each read holds a copy of the file.
    std::shared_ptr<std::atomic<bool>> m_stopRead;
    // A read ran long enough to show that it runs.
    bool m_readingShown = false;
    // New mapping rows were made: the sheet may need to grow for them.
    bool m_growPending = false;
    // Typing a NULL token reads the file once the typing pauses, not on
    // every keystroke.
    QTimer *m_nullTokenPause;

    QLabel *m_fileName;
    QWidget *m_options;
    QComboBox *m_delimiter;
    QComboBox *m_encoding;
    QCheckBox *m_hasHeader;
    QLineEdit *m_nullToken;
    QWidget *m_readerSection;
    QLabel *m_caption;
    QLabel *m_readError;
    QScrollArea *m_mapping;
    QGridLayout *m_mappingGrid;
    QList<QComboBox *> m_mappingPickers;
    std::optional<QStringList> m_shownHeader;
    QGroupBox *m_preview;
    QList<QLabel *> m_previewLines;
    QLabel *m_refusal;
    QWidget *m_readingRow;
    QLabel *m_readingLabel;
    QWidget *m_progressRow;
    QProgressBar *m_progress;
    QLabel *m_progressLabel;
    QPushButton *m_stop;
    QLabel *m_report;
    QPushButton *m_import;
    QPushButton *m_close;
};

} // namespace varn
