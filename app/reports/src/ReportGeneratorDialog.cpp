/*
 * Shows the report options beside a live preview and, once the input passes its checks, hands a
 * filled-in ReportContext to whoever listens to generateRequested. The constructor builds the
 * widgets, reads the checked buttons back into m_context, then sets up the timer and the
 * connections before drawing the first preview. Clicking a format or template button redraws the
 * preview at once, while typing restarts a single-shot timer, so that redraw waits for a pause.
 * The preview works on m_context itself; generating works on a separate copy read straight from
 * the widgets.
 */
#include "reports/ReportGeneratorDialog.h"

#include "theme/ThemeManager.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 1100;
constexpr int kHeight = 700;
// The two pane widths add up to kWidth, 400 + 700 = 1100. The splitter treats them as proportions,
// because margins and the handle leave it a little less than that.
constexpr int kLeftPaneWidth = 400;
constexpr int kPreviewWidth = 700;
constexpr int kColumnSpacing = 8;
constexpr int kConclusionMaxHeight = 120;

// Each button's number becomes its id in the group, which is why checkedId() can later be cast
// straight back to the enum. The box starts without a parent; the form row it is added to takes it
// over.
QGroupBox* radioColumn(const QString& title, QButtonGroup* group, const QList<QPair<QString, int>>& buttons)
{
    auto* box = new QGroupBox(title);
    auto* column = new QVBoxLayout(box);
    for (const auto& button : buttons) {
        auto* radio = new QRadioButton(button.first, box);
        group->addButton(radio, button.second);
        column->addWidget(radio);
    }
    return box;
}

// A cell's figure as the report writes it: "-123457", "0.125", "1.68608e+18".
bool isFigure(const QString& text)
{
    // Digits with an optional point and decimals, or a point followed by digits, then an optional
    // exponent. So "12.", ".5" and "-3e-4" match, while "", ".", "1,234" and "5 ms" do not.
    static const QRegularExpression figure(QStringLiteral("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$"));
    return figure.match(text.trimmed()).hasMatch();
}

// The preview's layout may break a word at a point or a sign ("1." above
// "68608e+18"). Blocks that hold figures are laid out unbroken instead: in
// HTML each table cell of one figure (its column widens), in Markdown each
// table row (a row reads as one line); the preview scrolls sideways.
void keepWhole(QTextDocument* document, bool (*holdsFigures)(const QString&))
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (!holdsFigures(block.text()))
            continue;
        // The block's present format is copied and one flag changed, so its alignment and margins
        // survive. Setting a format neither adds nor removes blocks, which keeps the loop's walk
        // valid.
        QTextBlockFormat format = block.blockFormat();
        format.setNonBreakableLines(true);
        QTextCursor(block).setBlockFormat(format);
    }
}

bool isTableRow(const QString& line)
{
    return line.startsWith(QLatin1Char('|'));
}

} // namespace

ReportGeneratorDialog::ReportGeneratorDialog(const ReportContext& context, QWidget* parent)
    : QDialog(parent), m_context(context)
{
    setupUI();
    // The preview and the emitted report follow the checked buttons from the
    // start: a context whose template is not the one preselected (one data
    // set asked for as a comparison) would otherwise preview one template
    // and write another.
    m_context.format = ReportFormat(m_formatGroup->checkedId());
    m_context.reportTemplate = ReportTemplate(m_templateGroup->checkedId());

    m_previewTimer = new QTimer(this);
    // Calling start() on a running timer begins the wait anew, so a burst of typing leads to one
    // redraw, PREVIEW_DELAY_MS after the last change.
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(PREVIEW_DELAY_MS);
    connect(m_previewTimer, &QTimer::timeout, this, &ReportGeneratorDialog::refreshPreview);
    // Connected only now, with the fields filled and the timer in place, because onFieldChanged
    // starts that timer.
    setupConnections();

    // Encoded once: every preview of the HTML report embeds the same picture.
    if (!m_context.snapshot.isNull()) m_snapshotDataUri = ReportGenerator::imageToBase64Public(m_context.snapshot);
    refreshPreview();
}

ReportGeneratorDialog::~ReportGeneratorDialog() = default;

void ReportGeneratorDialog::setupUI()
{
    setWindowTitle(QStringLiteral("生成对比报告"));
    resize(kWidth, kHeight);
    auto* mainLayout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    mainLayout->addWidget(splitter, 1);

    auto* left = new QWidget(splitter);
    auto* column = new QVBoxLayout(left);
    column->setSpacing(kColumnSpacing);
    column->addWidget(createBasicGroup());
    column->addWidget(createMetadataGroup());
    column->addWidget(createConclusionGroup());
    column->addWidget(createSourceGroup());
    column->addStretch();

    auto* previewBox = new QGroupBox(QStringLiteral("实时预览"), splitter);
    auto* previewLayout = new QVBoxLayout(previewBox);
    m_preview = new QTextBrowser(previewBox);
    m_preview->setReadOnly(true);
    m_preview->setOpenExternalLinks(false);
    // Lines break between words only: a number in a narrow table cell widens
    // its column (the preview scrolls) instead of breaking between digits.
    m_preview->setWordWrapMode(QTextOption::WordWrap);
    // The report as it is printed or opened: its own dark text on a white
    // page, whatever the theme (under the dark one its grey text would sit
    // on a dark panel).
    m_preview->setStyleSheet(QStringLiteral("QTextBrowser { background-color: #ffffff; color: #1f2937; }"));
    previewLayout->addWidget(m_preview);
    // The order of these two calls sets left and right. setSizes matches its numbers to the panes
    // by position, so it has to follow both.
    splitter->addWidget(left);
    splitter->addWidget(previewBox);
    splitter->setSizes({kLeftPaneWidth, kPreviewWidth});

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_generateButton = new QPushButton(QStringLiteral("生成并保存..."), this);
    m_generateButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("取消"), this);
    buttons->addWidget(m_generateButton);
    buttons->addWidget(m_cancelButton);
    mainLayout->addLayout(buttons);
}

QWidget* ReportGeneratorDialog::createBasicGroup()
{
    auto* group = new QGroupBox(QStringLiteral("基本信息"));
    auto* form = new QFormLayout(group);
    // The fallback title only fills the field at the start. A user who clears it is refused in
    // onGenerateClicked and does not get this text again.
    m_titleEdit = new QLineEdit(m_context.title.isEmpty() ? QStringLiteral("对比报告") : m_context.title, group);
    form->addRow(QStringLiteral("报告标题:"), m_titleEdit);

    m_formatGroup = new QButtonGroup(this);
    form->addRow(QStringLiteral("格式:"),
                 radioColumn(QStringLiteral("报告格式"), m_formatGroup,
                             {{QStringLiteral("HTML（推荐，可浏览器打印为 PDF）"), Html},
                              {QStringLiteral("Markdown（纯文本，便于版本管理）"), Markdown}}));
    // Any incoming format other than Html checks Markdown, the same split refreshPreview makes.
    // Each group needs a checked button by the end of this method, since checkedId() otherwise
    // gives -1 and the constructor casts it to the enum.
    m_formatGroup->button(m_context.format != Html ? Markdown : Html)->setChecked(true);

    // Only the number of data sets picks the starting template: none or one gives verification,
    // two or more give comparison. The template the caller put in the context has no say, and the
    // constructor overwrites it.
    m_templateGroup = new QButtonGroup(this);
    form->addRow(QStringLiteral("模板:"),
                 radioColumn(QStringLiteral("报告模板"), m_templateGroup,
                             {{QStringLiteral("算法验证报告（单数据集：参数表+统计+波形）"), AlgorithmVerification},
                              {QStringLiteral("算法对比报告（多数据集：对比统计表+差异）"), AlgorithmComparison},
                              {QStringLiteral("客户验收报告（正式格式+签名栏）"), CustomerAcceptance}}));
    // Acceptance is a formal step the user chooses; it is never preselected.
    m_templateGroup->button(m_context.datasets.size() > 1 ? AlgorithmComparison : AlgorithmVerification)->setChecked(true);
    return group;
}

QWidget* ReportGeneratorDialog::createMetadataGroup()
{
    auto* group = new QGroupBox(QStringLiteral("元数据（验收报告必填）"));
    auto* form = new QFormLayout(group);
    m_engineerEdit = new QLineEdit(m_context.engineer, group);
    m_projectNumberEdit = new QLineEdit(m_context.projectNumber, group);
    m_verdictEdit = new QLineEdit(m_context.verdict, group);
    form->addRow(QStringLiteral("工程师:"), m_engineerEdit);
    form->addRow(QStringLiteral("工程编号:"), m_projectNumberEdit);
    form->addRow(QStringLiteral("达标判定:"), m_verdictEdit);
    return group;
}

QWidget* ReportGeneratorDialog::createConclusionGroup()
{
    auto* group = new QGroupBox(QStringLiteral("结论（可选）"));
    auto* layout = new QVBoxLayout(group);
    m_conclusionEdit = new QTextEdit(group);
    m_conclusionEdit->setAcceptRichText(false);
    m_conclusionEdit->setPlainText(m_context.conclusion);
    m_conclusionEdit->setMaximumHeight(kConclusionMaxHeight);
    layout->addWidget(m_conclusionEdit);
    return group;
}

QWidget* ReportGeneratorDialog::createSourceGroup()
{
    auto* group = new QGroupBox(QStringLiteral("数据来源"));
    auto* form = new QFormLayout(group);
    m_datasetLabel = new QLabel(QStringLiteral("数据集: %1 个").arg(m_context.datasets.size()), group);
    const bool hasSnapshot = !m_context.snapshot.isNull();
    m_snapshotLabel = new QLabel(hasSnapshot ? QStringLiteral("波形截图: 已采集") : QStringLiteral("波形截图: 无"), group);
    const QColor ink = ThemeManager::instance()->readableInk(hasSnapshot ? QColor(Qt::darkGreen) : QColor(Qt::red));
    m_snapshotLabel->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    form->addRow(m_datasetLabel);
    form->addRow(m_snapshotLabel);
    return group;
}

// buttonClicked fires for the user's clicks, not for setChecked(), so code that checks a button
// itself must also update m_context and the preview. The button slots read checkedId(), which
// already names the new button when they run.
void ReportGeneratorDialog::setupConnections()
{
    connect(m_formatGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &ReportGeneratorDialog::onFormatChanged);
    connect(m_templateGroup, QOverload<QAbstractButton*>::of(&QButtonGroup::buttonClicked), this,
            &ReportGeneratorDialog::onTemplateChanged);
    for (QLineEdit* edit : {m_titleEdit, m_engineerEdit, m_projectNumberEdit, m_verdictEdit})
        connect(edit, &QLineEdit::textChanged, this, &ReportGeneratorDialog::onFieldChanged);
    connect(m_conclusionEdit, &QTextEdit::textChanged, this, &ReportGeneratorDialog::onFieldChanged);
    connect(m_generateButton, &QPushButton::clicked, this, &ReportGeneratorDialog::onGenerateClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// Serves both paths: refreshPreview fills m_context with it and currentContext fills its copy, so
// a text field added here reaches preview and report alike. The time is taken anew on each call,
// so the two may differ in it.
void ReportGeneratorDialog::applyEnteredTexts(ReportContext& context) const
{
    context.title = m_titleEdit->text();
    context.engineer = m_engineerEdit->text();
    context.projectNumber = m_projectNumberEdit->text();
    context.verdict = m_verdictEdit->text();
    context.conclusion = m_conclusionEdit->toPlainText();
    context.generatedAt = QDateTime::currentDateTime();
    context.snapshotDataUri = m_snapshotDataUri;
}

// Reads the widgets instead of relying on the last preview: text typed just before the click is
// included even if the preview timer has not fired yet.
ReportContext ReportGeneratorDialog::currentContext() const
{
    ReportContext context = m_context;
    applyEnteredTexts(context);
    context.format = ReportFormat(m_formatGroup->checkedId());
    context.reportTemplate = ReportTemplate(m_templateGroup->checkedId());
    return context;
}

// Only the texts are read again here. The format and template in m_context must already be
// current, which the constructor and the two button slots see to.
void ReportGeneratorDialog::refreshPreview()
{
    applyEnteredTexts(m_context);
    if (m_context.format != Html) {
        m_preview->setPlainText(ReportGenerator::generateMarkdown(m_context));
        // setPlainText and setHtml replace the whole document along with its block formats, so the
        // unbroken lines have to be marked again after each.
        keepWhole(m_preview->document(), isTableRow);
    } else {
        m_preview->setHtml(ReportGenerator::generateHtml(m_context));
        keepWhole(m_preview->document(), isFigure);
    }
}

void ReportGeneratorDialog::schedulePreviewRefresh()
{
    m_previewTimer->start();
}

void ReportGeneratorDialog::onFormatChanged()
{
    m_context.format = ReportFormat(m_formatGroup->checkedId());
    refreshPreview();
}

void ReportGeneratorDialog::onTemplateChanged()
{
    m_context.reportTemplate = ReportTemplate(m_templateGroup->checkedId());
    refreshPreview();
}

void ReportGeneratorDialog::onFieldChanged()
{
    schedulePreviewRefresh();
}

void ReportGeneratorDialog::onPreviewRefresh()
{
    refreshPreview();
}

void ReportGeneratorDialog::onGenerateClicked()
{
    const ReportContext context = currentContext();
    // A title of blanks alone counts as missing, yet an accepted title is passed on as typed,
    // outer spaces included. A refused check returns with the dialog still open and the entries
    // untouched.
    if (context.title.trimmed().isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("请输入报告标题"), QMessageBox::Ok);
        return;
    }
    if (context.reportTemplate == CustomerAcceptance
        && (context.engineer.trimmed().isEmpty() || context.projectNumber.trimmed().isEmpty())) {
        QMessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("验收报告必须填写工程师和工程编号"),
                             QMessageBox::Ok);
        return;
    }
    // Sent before accept(), so a directly connected receiver has finished its work by the time the
    // dialog closes.
    emit generateRequested(context);
    accept();
}
