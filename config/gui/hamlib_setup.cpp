/*
 * Moves a rig configuration between rig_hamlib.conf and the controls of the receiver page.
 * Building fills the controls first and connects them last, so that filling does not count as a
 * change by the user. Reading turns the fields into a HamlibConf or a problem text; the
 * description and the write on OK both go through that same reading. One flag, shared by the whole
 * file, decides whether OK writes at all.
 */
#include "config/gui/hamlib_setup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include "config/gui/hamlib_models.h"
#include "resources/string_table.h"
#include "shell/ui.h"

namespace {

constexpr int kSearch = 30411, kModels = 30412, kDevice = 30413, kSpeed = 30414, kTokens = 30415;
constexpr int kTextCaption = 21220, kTextNotWritten = 21221, kTextBadLine = 21222, kTextBadSpeed = 21223,
              kTextLongDevice = 21224, kTextNoModel = 21225;
// The empty first entry means that no rate is given: Build_HamlibSetup shows a speed of 0 this
// way, and Read_HamlibSetup skips an empty field.
constexpr const char* kRates[] = {"", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};

// The group's state while the page exists.
struct HamlibSetupState {
  bool changed = false;  // the user touched the group
};
// Reset by each Build_HamlibSetup, but not by a successful write: a second Apply_HamlibSetup on
// the same page would write again.
HamlibSetupState setup;

template <class T>
T* Field(const NotebookPages& pages, int id) {
  return Page_Control<T>(pages, kPageReceiver, id);
}

// Search: every word must be part of "Hersteller Modell" or the number.
void Filter_Models(QListWidget* list, const QString& text) {
  // Case is ignored and the order of the words is free: "7300 ico" finds "Icom IC-7300". An empty
  // search gives no words, so `match` stays true and every row shows again.
  const QStringList words = text.split(' ', Qt::SkipEmptyParts);
  for (int row = 0; row < list->count(); ++row) {
    QListWidgetItem* item = list->item(row);
    const QString haystack = item->text() + " " + item->data(Qt::UserRole).toString();
    bool match = true;
    for (const QString& word : words) match = match && haystack.contains(word, Qt::CaseInsensitive);
    item->setHidden(!match);
  }
}

// Stops at the first bad line, with the tokens before it already in `conf`. The first '=' divides
// a line, so "a = b=c # x" gives key "a" and value "b=c"; a line without '=' ends up with an empty
// value and is refused.
bool Parse_Tokens(const QString& text, HamlibConf& conf, std::string& problem) {
  for (const QString& raw : text.split('\n')) {
    const QString line = raw.section('#', 0, 0).trimmed();
    if (line.isEmpty()) continue;
    const int equals = line.indexOf('=');
    const std::string key = equals < 0 ? std::string() : line.left(equals).trimmed().toStdString();
    const std::string value = equals < 0 ? std::string() : line.mid(equals + 1).trimmed().toStdString();
    bool known = false;
    // A key that was already taken makes the line bad, so a repeated key never silently replaces
    // or doubles the earlier one.
    for (const auto& token : conf.tokens) known = known || token.first == key;
    if (!Is_HamlibTokenKey(key) || value.empty() || known) {
      problem = String_Format(kTextBadLine, line.toUtf8().constData());
      return false;
    }
    conf.tokens.emplace_back(key, value);
  }
  return true;
}

}  // namespace

void Build_HamlibSetup(QWidget* page, std::function<void()> changed) {
  setup = HamlibSetupState{};
  auto* list = page->findChild<QListWidget*>(QStringLiteral("id%1").arg(kModels));
  auto* search = page->findChild<QLineEdit*>(QStringLiteral("id%1").arg(kSearch));
  auto* device = page->findChild<QLineEdit*>(QStringLiteral("id%1").arg(kDevice));
  auto* speed = page->findChild<QComboBox*>(QStringLiteral("id%1").arg(kSpeed));
  auto* tokens = page->findChild<QPlainTextEdit*>(QStringLiteral("id%1").arg(kTokens));
  // Leaving here connects nothing, so the flag stays false and OK leaves the file alone.
  if (list == nullptr || search == nullptr || device == nullptr || speed == nullptr || tokens == nullptr) return;
  HamlibConf conf;
  const bool haveConf = Read_HamlibConf(conf) == 0;
  for (const HamlibModel& model : Hamlib_Models()) {
    auto* item = new QListWidgetItem(QString::fromStdString(model.maker + " " + model.name), list);
    item->setData(Qt::UserRole, QString::number(model.model));
    if (haveConf && model.model == conf.model) list->setCurrentItem(item);
  }
  for (const char* rate : kRates) speed->addItem(QString::fromLatin1(rate));
  if (haveConf) {
    device->setText(QString::fromStdString(conf.device));
    speed->setCurrentText(conf.speed != 0 ? QString::number(conf.speed) : QString());
    QString lines;
    for (const auto& token : conf.tokens)
      lines += QString::fromStdString(token.first + " = " + token.second) + "\n";
    tokens->setPlainText(lines);
  }
  if (QListWidgetItem* current = list->currentItem()) list->scrollToItem(current);
  // Captures `changed` by value, because the connections outlive this call.
  const auto touched = [changed] {
    setup.changed = true;
    if (changed) changed();
  };
  // Connected only now, since setCurrentItem, addItem and setPlainText above would otherwise set
  // the flag. The search runs the filter alone: hiding rows changes nothing in the configuration.
  QObject::connect(search, &QLineEdit::textChanged, list, [list](const QString& text) { Filter_Models(list, text); });
  QObject::connect(list, &QListWidget::currentItemChanged, list, touched);
  QObject::connect(device, &QLineEdit::textEdited, list, touched);
  QObject::connect(speed, &QComboBox::currentTextChanged, list, touched);
  QObject::connect(tokens, &QPlainTextEdit::textChanged, list, touched);
}

// Use `conf` only after true: it is cleared first and then filled field by field, so a refusal
// leaves it partly filled.
bool Read_HamlibSetup(const NotebookPages& pages, HamlibConf& conf, std::string& problem) {
  conf = HamlibConf{};
  auto* list = Field<QListWidget>(pages, kModels);
  const QListWidgetItem* model = list != nullptr ? list->currentItem() : nullptr;
  if (model == nullptr) {
    problem = String_Text(kTextNoModel);
    return false;
  }
  conf.model = model->data(Qt::UserRole).toString().toLong();
  if (auto* device = Field<QLineEdit>(pages, kDevice)) conf.device = device->text().trimmed().toStdString();
  if (conf.device.size() > kHamlibDeviceMax) {
    problem = String_Text(kTextLongDevice);
    return false;
  }
  if (auto* speed = Field<QComboBox>(pages, kSpeed); speed != nullptr && !speed->currentText().trimmed().isEmpty()) {
    bool number = false;
    conf.speed = speed->currentText().trimmed().toLong(&number);
    // Both limits are allowed: "50" passes, while "49" and "96k" are refused.
    if (!number || conf.speed < 50 || conf.speed > 4000000) {
      problem = String_Format(kTextBadSpeed, speed->currentText().toUtf8().constData());
      return false;
    }
  }
  auto* tokens = Field<QPlainTextEdit>(pages, kTokens);
  if (tokens != nullptr && !Parse_Tokens(tokens->toPlainText(), conf, problem)) return false;
  // The driver reads the file by its own rules; what it would refuse is
  // not written.
  HamlibConf check;
  if (!Parse_HamlibConf(Format_HamlibConf(conf), check)) {
    problem = String_Text(kTextLongDevice);
    return false;
  }
  return true;
}

bool HamlibSetup_Changed() { return setup.changed; }

// Reads the fields as they stand now, written or not. The problem text is dropped here;
// Apply_HamlibSetup is what shows it.
std::string HamlibSetup_Description(const NotebookPages& pages) {
  HamlibConf conf;
  std::string problem;
  if (!Read_HamlibSetup(pages, conf, problem)) return "";
  for (const HamlibModel& model : Hamlib_Models()) {
    if (model.model == conf.model) return "Hamlib: " + Hamlib_RigLabel(conf, model.maker.c_str(), model.name.c_str());
  }
  return "";
}

void Apply_HamlibSetup(const NotebookPages& pages) {
  if (!setup.changed) return;
  HamlibConf conf;
  std::string problem;
  std::uint32_t rc = 0;
  // Unusable fields and a failed write end in the same message box. For a write error the text
  // comes from string 10000 + rc, so rc 5 looks up 10005; if that is empty, the box shows the bare
  // number 5.
  if (Read_HamlibSetup(pages, conf, problem)) {
    rc = Write_HamlibConf(Format_HamlibConf(conf));
    if (rc == 0) return;
    problem = String_Text(10000 + static_cast<int>(rc));
    if (problem.empty()) problem = std::to_string(rc);
  }
  Show_ErrorBox(String_Text(kTextCaption), String_Format(kTextNotWritten, problem.c_str()));
}
