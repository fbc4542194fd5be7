/*
 * A connection screen of widgets over a ConnectionFormModel: a favorites list on the left, a
 * scrolling form of grouped rows in the middle and a bar of results and buttons below it. Each
 * control writes its value into a copy of the model's draft (or straight into the password, SSH
 * secret or number text), and the model's change signals drive the show methods, which write the
 * model's state back into the controls with their signals blocked so nothing echoes back as a new
 * edit. The SSH rows are built the first time a draft has SSH on, and the label widths and the Tab
 * chain are redone then. Return keys are routed either to Connect or to the favorites list.
 */
#include "connect/ConnectionScreen.h"

#include "model/AppModel.h"
#include "common/SymbolIcon.h"
#include "common/SystemColor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

namespace varn {

namespace {

// An empty identifier leaves the object name unset; the placeholder may be empty too.
QLineEdit *makeTextField(QWidget *parent, const QString &placeholder = {}, const QString &identifier = {})
{
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    // The identifier names the control for tools and tests; what a screen
    // reader says comes from the row's label.
    if (!identifier.isEmpty())
        field->setObjectName(identifier);
    return field;
}

// Built like any text field, but the typed text is masked.
QLineEdit *makeSecureField(QWidget *parent, const QString &placeholder = {}, const QString &identifier = {})
{
    QLineEdit *field = makeTextField(parent, placeholder, identifier);
    field->setEchoMode(QLineEdit::Password);
    return field;
}

// Writes a model value into a field. An unchanged field is left alone, because setText would move
// its cursor to the end and clear its undo history while the user types.
void showText(QLineEdit *field, const QString &text)
{
    if (field->text() != text) {
        // Without the blocker, textChanged would send the value back to the model as a fresh edit.
        const QSignalBlocker blocker(field);
        field->setText(text);
    }
}

// Sets the box from the model with the same two guards as showText: no write when unchanged, and
// no toggled signal back to the model.
void showChecked(QCheckBox *box, bool checked)
{
    if (box->isChecked() != checked) {
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
    }
}

// Sets the combo box from the model with the same two guards as showText; an index of -1 leaves it
// with no current item.
void showIndex(QComboBox *box, int index)
{
    if (box->currentIndex() != index) {
        const QSignalBlocker blocker(box);
        box->setCurrentIndex(index);
    }
}

// A result or error beside the buttons: the whole text, wrapped, to read
// and to copy.
QLabel *makeMessageLabel(QWidget *parent, const QString &identifier)
{
    auto *label = new QLabel(parent);
    label->setObjectName(identifier);
    // Plain text, so an error message containing "<" or "&" shows as it was written, not as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

// Only the WindowText role is set on the widget's own palette; the other roles still come from its
// parent. The colour stays as set until the caller sets it again, which is why changeEvent
// recomputes it.
void setForeground(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// The control writes its value into a copy of the model's draft.
template <typename Control, typename Signal, typename Apply>
void editsDraft(ConnectionFormModel *model, QObject *context, Control *control, Signal signal, Apply apply)
{
    // The draft is read when the signal fires, not when the connection is made, so edits made to
    // other fields in between are kept. Example: typing "a" in Name copies the draft, sets name to
    // "a" and calls setDraft; the model's draftChanged runs showDraft, where showText finds "a"
    // already there and skips it. The connection ends when the context object is destroyed.
    QObject::connect(control, signal, context, [model, apply](auto value) {
        ConnectionConfig draft = model->draft();
        apply(draft, value);
        model->setDraft(draft);
    });
}

// textChanged also fires on setText, but the model's writes go through showText, which blocks it,
// so only typed text reaches the draft.
template <typename Apply>
void textEditsDraft(ConnectionFormModel *model, QObject *context, QLineEdit *field, Apply apply)
{
    editsDraft(model, context, field, &QLineEdit::textChanged, apply);
}

} // namespace

// The model is a child of this screen and is deleted with it. The widgets are all built before any
// model signal is connected, so every show method finds its controls.
ConnectionScreen::ConnectionScreen(AppModel &appModel, QWidget *parent)
    : QWidget(parent), m_model(new ConnectionFormModel(appModel, this))
{
    setWindowTitle(QStringLiteral("Varn \u2014 Connect"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Neither column can be dragged down to zero width.
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);

    QWidget *favorites = buildFavoritesColumn();
    split->addWidget(favorites);

    auto *detail = new QWidget(split);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    detailLayout->addWidget(buildForm(), 1);
    auto *divider = new QFrame(detail);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    detailLayout->addWidget(divider);
    detailLayout->addWidget(buildButtonBar());
    split->addWidget(detail);

    // On a resize the favorites column keeps its width and the form takes the rest; 220 and 680
    // are only the starting widths.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 680});

    // Connect is the default button: a Return that reaches the screen
    // (see keyPressEvent) starts it while it is enabled. No shortcut: one
    // would also take the Return meant for an open drop-down or list.

    orderTabChain();

    ConnectionFormModel *model = m_model;
    // Each model signal goes to the show method that writes that part of the state into the
    // widgets; the favorites come from the AppModel, not from the form model.
    QObject::connect(&model->appModel(), &AppModel::favoritesChanged, this, &ConnectionScreen::showFavorites);
    QObject::connect(model, &ConnectionFormModel::draftChanged, this, &ConnectionScreen::showDraft);
    QObject::connect(model, &ConnectionFormModel::passwordChanged, this, &ConnectionScreen::showPassword);
    QObject::connect(model, &ConnectionFormModel::sshSecretChanged, this, &ConnectionScreen::showSshSecret);
    QObject::connect(model, &ConnectionFormModel::selectedFavoriteIDChanged, this, &ConnectionScreen::showSelection);
    QObject::connect(model, &ConnectionFormModel::isConnectingChanged, this, &ConnectionScreen::showConnecting);
    QObject::connect(model, &ConnectionFormModel::testResultChanged, this, &ConnectionScreen::showTestResult);
    QObject::connect(model, &ConnectionFormModel::connectErrorChanged, this, &ConnectionScreen::showConnectError);
    QObject::connect(model, &ConnectionFormModel::numberTextsChanged, this, &ConnectionScreen::showNumbers);
    QObject::connect(model, &ConnectionFormModel::passwordNoteChanged, this, &ConnectionScreen::showPasswordNote);
    QObject::connect(model, &ConnectionFormModel::secretsNotSaved, this, &ConnectionScreen::showSecretsNotSaved);
    // Every state signal of the model is also passed on as this screen's stateChanged;
    // secretsNotSaved is not among them.
    for (auto changed : {&ConnectionFormModel::draftChanged, &ConnectionFormModel::passwordChanged,
                         &ConnectionFormModel::sshSecretChanged, &ConnectionFormModel::selectedFavoriteIDChanged,
                         &ConnectionFormModel::isConnectingChanged, &ConnectionFormModel::testResultChanged,
                         &ConnectionFormModel::connectErrorChanged, &ConnectionFormModel::numberTextsChanged,
                         &ConnectionFormModel::passwordNoteChanged})
        QObject::connect(model, changed, this, &ConnectionScreen::stateChanged);

    // The model already holds a draft before any of its signals fire. showFavorites also shows the
    // selection, and showDraft also shows the numbers, the visibility of rows and the buttons.
    showFavorites();
    showDraft();
    showConnecting();
    showTestResult();
    showConnectError();
}

ConnectionScreen::~ConnectionScreen() = default;

QWidget *ConnectionScreen::buildFavoritesColumn()
{
    auto *column = new QWidget(this);
    column->setMinimumWidth(180);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(8, 8, 8, 8);

    m_newConnection = new QToolButton(column);
    m_newConnection->setObjectName(QStringLiteral("new-connection"));
    m_newConnection->setText(tr("New Connection"));
    m_newConnection->setIcon(symbolIcon(QStringLiteral("plus")));
    m_newConnection->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_newConnection->setAutoRaise(true);
    // newConnection keeps the SSH secret, so the secret fields keep their text.
    QObject::connect(m_newConnection, &QToolButton::clicked, this, [this] {
        m_model->newConnection();
        // Ready for the new connection's name.
        m_name->setFocus(Qt::OtherFocusReason);
    });
    layout->addWidget(m_newConnection, 0, Qt::AlignLeft);

    auto *header = new QLabel(tr("Favorites"), column);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    // The placeholder colour gives the header a muted tone that follows the palette.
    header->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(header);

    m_favorites = new QListWidget(column);
    m_favorites->setSelectionMode(QAbstractItemView::SingleSelection);
    m_favorites->setContextMenuPolicy(Qt::CustomContextMenu);
    m_favorites->setFrameShape(QFrame::NoFrame);
    m_favorites->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_favorites->setTextElideMode(Qt::ElideRight);
    // Clearing the selection deselects the favorite in the model. The row's id is read from
    // Qt::UserRole, where showFavorites stored it. The list's own updates block signals, so only
    // the user's choices reach here.
    QObject::connect(m_favorites, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> selected = m_favorites->selectedItems();
        if (selected.isEmpty())
            m_model->setSelectedFavoriteID(std::nullopt);
        else
            m_model->setSelectedFavoriteID(selected.first()->data(Qt::UserRole).toUuid());
    });
    QObject::connect(m_favorites, &QListWidget::customContextMenuRequested, this,
                     &ConnectionScreen::showFavoritesMenu);
    // Return in the list chooses its row, and goes no further.
    m_favorites->installEventFilter(this);
    layout->addWidget(m_favorites, 1);
    return column;
}

QWidget *ConnectionScreen::buildForm()
{
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its fields take the focus; the area itself would be an empty Tab stop
    // between Connect and the favorites.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The form is the scroll area's content; with a resizable widget it fills the width and
    // scrolls only vertically once it is taller.
    auto *form = new QWidget(scroll);
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(16, 16, 16, 16);
    scroll->setWidget(form);

    // Shorthands that bind the model and this screen as the context, so each row's hookup below
    // takes one line.
    const auto edits = [this](auto *control, auto signal, auto apply) {
        editsDraft(m_model, this, control, signal, apply);
    };
    const auto textEdits = [this](QLineEdit *field, auto apply) { textEditsDraft(m_model, this, field, apply); };

    // PostgreSQL Server
    auto *server = new QGroupBox(tr("PostgreSQL Server"), form);
    auto *serverForm = new QFormLayout(server);
    m_name = makeTextField(server, tr("Optional label"), QStringLiteral("conn-name"));
    m_host = makeTextField(server, {}, QStringLiteral("conn-host"));
    m_database = makeTextField(server, {}, QStringLiteral("conn-database"));
    m_username = makeTextField(server, {}, QStringLiteral("conn-username"));
    m_passwordField = makeSecureField(server, {}, QStringLiteral("conn-password"));
    m_savePassword = new QCheckBox(tr("Save password in keyring"), server);
    serverForm->addRow(tr("Name"), m_name);
    serverForm->addRow(tr("Host"), m_host);
    addNumberRow(serverForm, tr("Port"), ConnectionFormModel::NumberField::port, QStringLiteral("conn-port"));
    serverForm->addRow(tr("Database"), m_database);
    serverForm->addRow(tr("Username"), m_username);
    serverForm->addRow(tr("Password"), m_passwordField);
    serverForm->addRow(QString(), m_savePassword);
    layout->addWidget(server);

    textEdits(m_name, [](ConnectionConfig &c, const QString &t) { c.name = t; });
    textEdits(m_host, [](ConnectionConfig &c, const QString &t) { c.host = t; });
    textEdits(m_database, [](ConnectionConfig &c, const QString &t) { c.database = t; });
    textEdits(m_username, [](ConnectionConfig &c, const QString &t) { c.username = t; });
    // The password is never part of the draft, so it goes straight to setPassword, not through
    // editsDraft.
    QObject::connect(m_passwordField, &QLineEdit::textChanged, m_model, &ConnectionFormModel::setPassword);
    edits(m_savePassword, &QCheckBox::toggled, [](ConnectionConfig &c, bool on) { c.savePassword = on; });

    // TLS
    auto *tls = new QGroupBox(tr("TLS"), form);
    m_tlsForm = new QFormLayout(tls);
    m_sslMode = new QComboBox(tls);
    // The items follow the order of allSSLModes, so an index maps to a mode by its position, here
    // and in showDraft through indexOf.
    for (SSLMode mode : allSSLModes())
        m_sslMode->addItem(toText(mode), int(mode));
    m_rootCertificate = makeTextField(tls, tr("Path to CA certificate (PEM)"));
    m_clientCertificate = makeTextField(tls, tr("Optional path (PEM)"));
    m_clientKey = makeTextField(tls, tr("Optional path (PEM)"));
    m_tlsForm->addRow(tr("SSL Mode"), m_sslMode);
    m_tlsForm->addRow(tr("Root Certificate"), m_rootCertificate);
    m_tlsForm->addRow(tr("Client Certificate"), m_clientCertificate);
    m_tlsForm->addRow(tr("Client Key"), m_clientKey);
    layout->addWidget(tls);

    edits(m_sslMode, &QComboBox::currentIndexChanged, [](ConnectionConfig &c, int index) {
        // An index of -1 means no current item and is not written to the draft.
        if (index >= 0)
            c.sslMode = allSSLModes().at(index);
    });
    textEdits(m_rootCertificate, [](ConnectionConfig &c, const QString &t) { c.rootCertificatePath = t; });
    textEdits(m_clientCertificate, [](ConnectionConfig &c, const QString &t) { c.clientCertificatePath = t; });
    textEdits(m_clientKey, [](ConnectionConfig &c, const QString &t) { c.clientKeyPath = t; });

    // SSH Tunnel: its rows are built when SSH is first switched on
    // (buildSshRows), as most connections never show them.
    auto *ssh = new QGroupBox(tr("SSH Tunnel"), form);
    m_sshForm = new QFormLayout(ssh);
    m_sshEnabled = new QCheckBox(tr("Connect over SSH"), ssh);
    // An empty label keeps the check box in the shared field column while
    // the rows below are hidden: it stays under the pointer when ticked.
    m_sshForm->addRow(new QLabel(ssh), m_sshEnabled);
    layout->addWidget(ssh);

    // Ticking the box changes the draft, and the resulting draftChanged runs showDraft, which
    // builds the SSH rows on the first tick.
    edits(m_sshEnabled, &QCheckBox::toggled, [](ConnectionConfig &c, bool on) { c.ssh.enabled = on; });

    // Advanced
    auto *advanced = new QGroupBox(tr("Advanced"), form);
    auto *advancedForm = new QFormLayout(advanced);
    m_applicationName = makeTextField(advanced);
    advancedForm->addRow(tr("Application Name"), m_applicationName);
    addNumberRow(advancedForm, tr("Connect Timeout (s)"), ConnectionFormModel::NumberField::connectTimeout, {});
    layout->addWidget(advanced);
    layout->addStretch(1);

    textEdits(m_applicationName, [](ConnectionConfig &c, const QString &t) { c.applicationName = t; });

    // The SSH form is listed even while it holds only the check box, so the rows added to it later
    // are aligned by the same call.
    m_forms = {serverForm, m_tlsForm, m_sshForm, advancedForm};
    alignLabels();
    return scroll;
}

// Returns at once if the rows exist, so it can run on every showDraft. Once built, they are never
// removed; updateVisibility only hides them.
void ConnectionScreen::buildSshRows()
{
    if (m_sshHost)
        return;
    QWidget *ssh = m_sshForm->parentWidget();
    m_sshHost = makeTextField(ssh);
    m_sshUsername = makeTextField(ssh);
    m_sshAuthMethod = new QComboBox(ssh);
    // Each item keeps its enum value as data, so the method is found with findData and read back
    // with itemData, not by position.
    m_sshAuthMethod->addItem(tr("Private Key"), int(SSHAuthMethod::privateKey));
    m_sshAuthMethod->addItem(tr("Password"), int(SSHAuthMethod::password));
    m_sshKeyPath = makeTextField(ssh, QStringLiteral("~/.ssh/id_ed25519"));
    m_sshPassphrase = makeSecureField(ssh);
    m_sshPassword = makeSecureField(ssh);
    m_sshForm->addRow(tr("SSH Host"), m_sshHost);
    addNumberRow(m_sshForm, tr("SSH Port"), ConnectionFormModel::NumberField::sshPort, {});
    m_sshForm->addRow(tr("SSH User"), m_sshUsername);
    m_sshForm->addRow(tr("Authentication"), m_sshAuthMethod);
    m_sshForm->addRow(tr("Private Key Path"), m_sshKeyPath);
    m_sshForm->addRow(tr("SSH Passphrase"), m_sshPassphrase);
    m_sshForm->addRow(tr("SSH Password"), m_sshPassword);
    textEditsDraft(m_model, this, m_sshHost, [](ConnectionConfig &c, const QString &t) { c.ssh.host = t; });
    textEditsDraft(m_model, this, m_sshUsername, [](ConnectionConfig &c, const QString &t) { c.ssh.username = t; });
    // Captures this to read the item data of the chosen index.
    editsDraft(m_model, this, m_sshAuthMethod, &QComboBox::currentIndexChanged, [this](ConnectionConfig &c, int index) {
        if (index >= 0)
            c.ssh.authMethod = SSHAuthMethod(m_sshAuthMethod->itemData(index).toInt());
    });
    textEditsDraft(m_model, this, m_sshKeyPath,
                   [](ConnectionConfig &c, const QString &t) { c.ssh.privateKeyPath = t; });
    // Both secret fields edit the one SSH secret, so it survives a change of
    // the login method.
    QObject::connect(m_sshPassphrase, &QLineEdit::textChanged, m_model, &ConnectionFormModel::setSshSecret);
    QObject::connect(m_sshPassword, &QLineEdit::textChanged, m_model, &ConnectionFormModel::setSshSecret);
    // The new labels may be wider than the old ones, the new fields need their places in the Tab
    // chain, and the secret fields and their notes were skipped by the show methods while they did
    // not exist.
    alignLabels();
    orderTabChain();
    showSshSecret();
    showSshSecretNotes();
}

// Runs from the constructor once the button bar exists, and again from buildSshRows.
void ConnectionScreen::orderTabChain()
{
    // Tab follows what the user sees: the favorites column, the form from
    // top to bottom, then the texts and buttons below it. Fields are made
    // in another order (the number rows and the SSH rows later), and hidden
    // ones are passed over.
    QList<QWidget *> chain = {m_newConnection, m_favorites, m_name, m_host,
                              m_numberRows[size_t(ConnectionFormModel::NumberField::port)].field, m_database,
                              m_username, m_passwordField, m_savePassword, m_sslMode, m_rootCertificate,
                              m_clientCertificate, m_clientKey, m_sshEnabled};
    if (m_sshHost)
        chain << m_sshHost << m_numberRows[size_t(ConnectionFormModel::NumberField::sshPort)].field << m_sshUsername
              << m_sshAuthMethod << m_sshKeyPath << m_sshPassphrase << m_sshPassword;
    chain << m_applicationName << m_numberRows[size_t(ConnectionFormModel::NumberField::connectTimeout)].field
          << m_testResultText << m_connectErrorLabel << m_testButton << m_saveButton << m_connectButton;
    // Links each widget to the next, so the chain follows the list's order.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Example: if "Private Key Path" has the widest size hint, every label in all four groups gets
// that width as its minimum, even while the SSH rows are hidden, since a size hint does not depend
// on visibility.
void ConnectionScreen::alignLabels()
{
    // One label column for all groups, as wide as the widest label, shown or
    // hidden: the fields stand in one line and stay there when SSH rows show.
    QList<QWidget *> labels;
    int labelWidth = 0;
    for (QFormLayout *formLayout : std::as_const(m_forms)) {
        for (int row = 0; row < formLayout->rowCount(); ++row) {
            // Only rows that have a label widget count; a field that spans the whole row has none
            // in LabelRole.
            if (QLayoutItem *item = formLayout->itemAt(row, QFormLayout::LabelRole); item && item->widget()) {
                labels.append(item->widget());
                labelWidth = std::max(labelWidth, item->widget()->sizeHint().width());
            }
        }
    }
    for (QWidget *label : std::as_const(labels))
        label->setMinimumWidth(labelWidth);
}

void ConnectionScreen::addNumberRow(QFormLayout *form, const QString &label, ConnectionFormModel::NumberField field,
                                    const QString &identifier)
{
    auto *row = new QWidget(form->parentWidget());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The rows are indexed by the enum's value: port 0, sshPort 1, connectTimeout 2.
    NumberRow &number = m_numberRows[size_t(field)];
    // A text field, not a spin box: it keeps what was typed, also a number
    // out of range, and the problem shows beside it.
    number.field = makeTextField(row, {}, identifier);
    number.field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The field is as wide as ten digits in its font plus a fixed allowance, so no port or timeout
    // needs scrolling.
    number.field->setMaximumWidth(number.field->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 16);
    number.problem = new QLabel(row);
    number.problem->setWordWrap(true);
    number.problem->hide();
    // Left-aligned, so the field stays where it is while no problem shows.
    layout->addWidget(number.field, 0, Qt::AlignLeft);
    layout->addWidget(number.problem, 1);
    // Every change of the text goes to the model, which sets the draft's number when the text
    // reads as one; numberTextsChanged then runs showNumbers to show or hide the problem.
    QObject::connect(number.field, &QLineEdit::textChanged, m_model,
                     [model = m_model, field](const QString &text) { model->setNumberText(field, text); });
    form->addRow(label, row);
    // The label names the text field itself, for the keyboard and readers.
    if (auto *title = qobject_cast<QLabel *>(form->labelForField(row)))
        title->setBuddy(number.field);
}

QWidget *ConnectionScreen::buildButtonBar()
{
    m_buttonBar = new QWidget(this);
    auto *row = new QHBoxLayout(m_buttonBar);
    row->setContentsMargins(12, 12, 12, 12);

    // The symbol and the text show and hide together as one row.
    m_testResultRow = new QWidget(m_buttonBar);
    auto *resultLayout = new QHBoxLayout(m_testResultRow);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    m_testResultSymbol = new QLabel(m_testResultRow);
    m_testResultText = makeMessageLabel(m_testResultRow, QStringLiteral("test-result"));
    resultLayout->addWidget(m_testResultSymbol, 0, Qt::AlignVCenter);
    resultLayout->addWidget(m_testResultText, 1);
    row->addWidget(m_testResultRow, 1, Qt::AlignVCenter);

    m_connectErrorLabel = makeMessageLabel(m_buttonBar, QStringLiteral("connect-error"));
    row->addWidget(m_connectErrorLabel, 1, Qt::AlignVCenter);

    // Takes the room the texts leave, so the buttons sit on the right.
    row->addStretch(0);

    m_testButton = new QPushButton(tr("Test Connection"), m_buttonBar);
    m_testButton->setObjectName(QStringLiteral("test-connection"));
    m_saveButton = new QPushButton(tr("Save Favorite"), m_buttonBar);
    m_saveButton->setObjectName(QStringLiteral("save-favorite"));
    m_connectButton = new QPushButton(tr("Connect"), m_buttonBar);
    m_connectButton->setObjectName(QStringLiteral("connect-button"));
    for (QPushButton *button : {m_testButton, m_saveButton, m_connectButton}) {
        // Auto-default is off on all three, so focus on Test or Save does not make that button the
        // default; Connect alone is marked default, and Return reaches it through keyPressEvent.
        button->setAutoDefault(false);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    m_connectButton->setDefault(true);
    // clicked's bool is dropped, since the model's runs take no arguments; the returned tasks are
    // not kept here.
    QObject::connect(m_testButton, &QPushButton::clicked, m_model, &ConnectionFormModel::testConnection);
    QObject::connect(m_saveButton, &QPushButton::clicked, m_model, &ConnectionFormModel::saveFavorite);
    QObject::connect(m_connectButton, &QPushButton::clicked, m_model, &ConnectionFormModel::connect);

    // Laid over the middle of the row, outside its layout.
    m_busy = new QProgressBar(m_buttonBar);
    // A range of 0 to 0 makes the bar an endless busy indicator with no progress value.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(64, 8);
    m_busy->hide();
    m_buttonBar->installEventFilter(this);
    return m_buttonBar;
}

void ConnectionScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The result colours keep their contrast on a light or a dark palette.
    if (event->type() == QEvent::PaletteChange) {
        showTestResult();
        showConnectError();
        showNumbers();
    }
}

void ConnectionScreen::focusInEvent(QFocusEvent *event)
{
    // Keyboard focus given to the screen lands in its first field. Not a
    // focus proxy: Tab past Connect would then stop at the screen and go to
    // that field, never round to the favorites.
    QWidget::focusInEvent(event);
    // The reason is passed on, so the field sees the same kind of focus change, such as Tab or a
    // click.
    m_name->setFocus(event->reason());
}

void ConnectionScreen::keyPressEvent(QKeyEvent *event)
{
    // Only keys that no control took arrive here: an open drop-down, menu
    // or completer is a window of its own and keeps its Return.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Accepted so the key goes no further up to the parent widgets.
        event->accept();
        connectIfEnabled();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ConnectionScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the list selects its current row, which through itemSelectionChanged loads that
    // favorite. Returning true consumes the key, so it never reaches keyPressEvent and never
    // starts a connect.
    if (watched == m_favorites && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (QListWidgetItem *item = m_favorites->currentItem())
                item->setSelected(true);
            return true;
        }
    }
    if (watched == m_buttonBar && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        const QRect bar = m_buttonBar->rect();
        // Centres the busy bar in the button bar. Example: a bar 900 by 60 has its centre at (449,
        // 29), so a 64 by 8 indicator moves to (417, 25).
        m_busy->move(bar.center() - QPoint(m_busy->width() / 2, m_busy->height() / 2));
    }
    return QWidget::eventFilter(watched, event);
}

// Runs on every draftChanged, including the ones caused by typing; showText and its siblings skip
// fields that already agree, so the field being typed in keeps its cursor.
void ConnectionScreen::showDraft()
{
    const ConnectionConfig &draft = m_model->draft();
    showText(m_name, draft.name);
    showText(m_host, draft.host);
    showText(m_database, draft.database);
    showText(m_username, draft.username);
    showChecked(m_savePassword, draft.savePassword);

    // indexOf gives the mode's position in allSSLModes, the same order the combo box was filled
    // in.
    showIndex(m_sslMode, int(allSSLModes().indexOf(draft.sslMode)));
    showText(m_rootCertificate, draft.rootCertificatePath);
    showText(m_clientCertificate, draft.clientCertificatePath);
    showText(m_clientKey, draft.clientKeyPath);

    showChecked(m_sshEnabled, draft.ssh.enabled);
    // A draft with SSH on, from the check box or from a loaded favorite, builds the rows once;
    // after that they are kept up to date even while SSH is off.
    if (draft.ssh.enabled)
        buildSshRows();
    if (m_sshHost) {
        showText(m_sshHost, draft.ssh.host);
        showText(m_sshUsername, draft.ssh.username);
        // Looks the method up by its item data, since the combo box stores the enum value there.
        showIndex(m_sshAuthMethod, m_sshAuthMethod->findData(int(draft.ssh.authMethod)));
        showText(m_sshKeyPath, draft.ssh.privateKeyPath);
    }

    showText(m_applicationName, draft.applicationName);
    showNumbers();
    updateVisibility();
    updateButtons();
}

void ConnectionScreen::showNumbers()
{
    using Field = ConnectionFormModel::NumberField;
    // Worked out once, and only for a problem to show: finding a readable
    // red takes a search of shades. A hidden problem gets its colour when
    // it shows.
    std::optional<QColor> failure;
    for (const Field field : {Field::port, Field::sshPort, Field::connectTimeout}) {
        const NumberRow &row = m_numberRows[size_t(field)];
        if (!row.field)
            continue; // the SSH rows, not built yet
        showText(row.field, m_model->numberText(field));
        const std::optional<QString> problem = m_model->numberProblem(field);
        // An empty text when there is no problem; the label is hidden in that case anyway.
        row.problem->setText(problem.value_or(QString()));
        row.problem->setVisible(problem.has_value());
        if (problem) {
            // Taken from the palette once per call and reused for every row with a problem.
            if (!failure)
                failure = systemColor::failureText(palette());
            setForeground(row.problem, *failure);
        }
        // Read out with the field, for those who cannot see the red text.
        row.field->setAccessibleDescription(problem.value_or(QString()));
    }
    updateButtons();
}

void ConnectionScreen::showSecretsNotSaved(const QStringList &secrets, const QString &reason)
{
    // The names are joined as a list: ["the server password", "the SSH password"] becomes "the
    // server password and the SSH password", and three names become "a, b and c". One name stands
    // alone, and an empty list gives an empty string.
    QString named = secrets.value(0);
    if (secrets.size() > 1)
        named = QStringList(secrets.mid(0, secrets.size() - 1)).join(QStringLiteral(", ")) + tr(" and ")
            + secrets.last();
    // On the window, which outlives this screen once a connect succeeds.
    auto *alert = new QMessageBox(QMessageBox::Warning, tr("Not Saved in the Keyring"),
                                  tr("The keyring did not store %1: %2.").arg(named, reason), QMessageBox::Ok,
                                  window());
    alert->setObjectName(QStringLiteral("secrets-not-saved"));
    alert->setInformativeText(secrets.size() > 1
                                  ? tr("The favorite was saved, and the form keeps what you typed. When you open the "
                                       "favorite again later, type them again.")
                                  : tr("The favorite was saved, and the form keeps what you typed. When you open the "
                                       "favorite again later, type it again."));
    // The box deletes itself once closed; open() shows it window-modal and returns at once.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void ConnectionScreen::showPasswordNote()
{
    const std::optional<QString> &note = m_model->passwordNote();
    // The note shows as placeholder text, so it is seen only while the field is empty, and also as
    // a tooltip.
    m_passwordField->setPlaceholderText(note.value_or(QString()));
    m_passwordField->setToolTip(note.value_or(QString()));
    // passwordNoteChanged also covers the SSH secret notes, so those are refreshed here too, along
    // with the buttons.
    showSshSecretNotes();
    updateButtons();
}

void ConnectionScreen::showSshSecretNotes()
{
    // Does nothing until the SSH rows exist; buildSshRows calls it once they do.
    if (!m_sshPassphrase)
        return;
    const std::optional<QString> passphraseNote = m_model->sshSecretNote(SSHAuthMethod::privateKey);
    // Without a note, the passphrase field keeps its usual hint.
    m_sshPassphrase->setPlaceholderText(passphraseNote.value_or(tr("Blank if unencrypted")));
    m_sshPassphrase->setToolTip(passphraseNote.value_or(QString()));
    const std::optional<QString> passwordNote = m_model->sshSecretNote(SSHAuthMethod::password);
    m_sshPassword->setPlaceholderText(passwordNote.value_or(QString()));
    m_sshPassword->setToolTip(passwordNote.value_or(QString()));
}

void ConnectionScreen::updateVisibility()
{
    // Hidden fields keep their values in the draft; they are saved and used
    // like shown ones.
    const ConnectionConfig &draft = m_model->draft();
    // The root certificate row shows only for an SSL mode that verifies the certificate.
    m_tlsForm->setRowVisible(m_rootCertificate, verifiesCertificate(draft.sslMode));
    if (!m_sshHost)
        return;
    const bool ssh = draft.ssh.enabled;
    const bool keyLogin = draft.ssh.authMethod == SSHAuthMethod::privateKey;
    // setRowVisible needs the row's field widget, which for a number row is the container made in
    // addNumberRow, not the line edit.
    QWidget *sshPortRow = m_numberRows[size_t(ConnectionFormModel::NumberField::sshPort)].field->parentWidget();
    for (QWidget *field : {static_cast<QWidget *>(m_sshHost), sshPortRow, static_cast<QWidget *>(m_sshUsername),
                           static_cast<QWidget *>(m_sshAuthMethod)})
        m_sshForm->setRowVisible(field, ssh);
    // The key path and passphrase rows show only for a private-key login with SSH on, and the
    // password row only for a password login.
    m_sshForm->setRowVisible(m_sshKeyPath, ssh && keyLogin);
    m_sshForm->setRowVisible(m_sshPassphrase, ssh && keyLogin);
    m_sshForm->setRowVisible(m_sshPassword, ssh && !keyLogin);
}

void ConnectionScreen::updateButtons()
{
    m_testButton->setEnabled(m_model->canTest());
    m_connectButton->setEnabled(m_model->canConnect());
}

void ConnectionScreen::connectIfEnabled()
{
    // Return does nothing while Connect is disabled; updateButtons keeps the button's state in
    // line with canConnect.
    if (m_connectButton->isEnabled())
        m_model->connect();
}

void ConnectionScreen::showPassword()
{
    // showText blocks textChanged, so writing the model's password here does not call setPassword
    // again.
    showText(m_passwordField, m_model->password());
}

void ConnectionScreen::showSshSecret()
{
    if (!m_sshPassphrase)
        return;
    // Both secret fields show the one SSH secret, whichever of them is visible.
    showText(m_sshPassphrase, m_model->sshSecret());
    showText(m_sshPassword, m_model->sshSecret());
}

void ConnectionScreen::showConnecting()
{
    const bool connecting = m_model->isConnecting();
    m_busy->setVisible(connecting);
    // The bar overlaps the widgets of the button bar's layout, so it is raised above them each
    // time it shows.
    if (connecting)
        m_busy->raise();
    updateButtons();
}

void ConnectionScreen::showTestResult()
{
    const std::optional<QString> &result = m_model->testResult();
    m_testResultRow->setVisible(result.has_value());
    if (!result)
        return;
    // A result that starts with "OK" counts as a success; any other text is shown as a failure.
    const bool ok = result->startsWith(QLatin1String("OK"));
    const QColor color = ok ? systemColor::successText(palette()) : systemColor::failureText(palette());
    // The symbol is one line of text high and is drawn at the screen's device pixel ratio, so it
    // stays sharp on high-density displays.
    const int size = m_testResultText->fontMetrics().height();
    const QIcon symbol = symbolIcon(ok ? QStringLiteral("checkmark.circle") : QStringLiteral("xmark.circle"), color);
    m_testResultSymbol->setPixmap(symbol.pixmap(QSize(size, size), devicePixelRatioF()));
    m_testResultText->setText(*result);
    setForeground(m_testResultText, color);
}

void ConnectionScreen::showConnectError()
{
    const std::optional<QString> &error = m_model->connectError();
    m_connectErrorLabel->setVisible(error.has_value());
    m_connectErrorLabel->setText(error.value_or(QString()));
    // The colour is set only when there is an error; a hidden label needs none.
    if (error)
        setForeground(m_connectErrorLabel, systemColor::failureText(palette()));
}

void ConnectionScreen::showFavorites()
{
    // Signals are blocked, so clearing and refilling the list does not tell the model the
    // selection has ended; showSelection then highlights the selected row again.
    const QSignalBlocker blocker(m_favorites);
    m_favorites->clear();
    const QIcon icon = symbolIcon(QStringLiteral("cylinder.split.1x2"));
    for (const ConnectionConfig &favorite : m_model->appModel().favorites()) {
        auto *item = new QListWidgetItem(icon, favorite.displayName(), m_favorites);
        // The favorite's id rides on the row, for the selection handler, showSelection and the
        // context menu.
        item->setData(Qt::UserRole, favorite.id);
    }
    showSelection();
}

void ConnectionScreen::showSelection()
{
    // The selected id may name no row (a favorite deleted while selected);
    // then no row is highlighted, and the row shows again once it is saved.
    const QSignalBlocker blocker(m_favorites);
    m_favorites->clearSelection();
    const std::optional<QUuid> &selected = m_model->selectedFavoriteID();
    if (!selected)
        return;
    for (int row = 0; row < m_favorites->count(); ++row) {
        QListWidgetItem *item = m_favorites->item(row);
        if (item->data(Qt::UserRole).toUuid() == *selected) {
            item->setSelected(true);
            // The current item follows the selection, so a Return in the list then chooses this
            // same row.
            m_favorites->setCurrentItem(item);
            return;
        }
    }
}

void ConnectionScreen::showFavoritesMenu(const QPoint &position)
{
    // The menu acts on the row it was opened on (with the rest of the
    // selection when that row is selected); opened elsewhere it acts on none.
    QList<QUuid> ids;
    if (QListWidgetItem *item = m_favorites->itemAt(position)) {
        if (item->isSelected()) {
            for (QListWidgetItem *selected : m_favorites->selectedItems())
                ids.append(selected->data(Qt::UserRole).toUuid());
        } else {
            ids.append(item->data(Qt::UserRole).toUuid());
        }
    }
    // The menu belongs to the list and deletes itself once closed.
    auto *menu = new QMenu(m_favorites);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *remove = menu->addAction(tr("Delete Favorite"));
    // The ids are captured when the menu opens, so later changes to the list do not change what is
    // deleted; a menu opened off any row passes an empty list.
    QObject::connect(remove, &QAction::triggered, m_model, [model = m_model, ids] { model->deleteFavorites(ids); });
    menu->popup(m_favorites->viewport()->mapToGlobal(position));
}

} // namespace varn
