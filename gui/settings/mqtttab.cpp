/*
 * Builds a scrolling form of MQTT options and converts between its controls, an MqttOptions value
 * and the key and value pairs of a settings section. load() fills the controls from a snapshot,
 * options() reads them back, and keyValues() turns that reading into the pairs worth storing. The
 * controls are the only state, so an edit counts as soon as options() is called again. Nothing
 * here writes to a store or talks to a broker.
 */
#include "gui/settings/mqtttab.h"

#include "core/settings/settingsstore.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

MqttSettingsTab::MqttSettingsTab(QWidget* parent) : QWidget(parent) {
    // More rows than the window's designed height holds: the page scrolls
    // instead of making the window larger than it was designed.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(tr("MQTT settings"));
    auto* page = new QWidget(scroll);
    scroll->setWidget(page);
    outer->addWidget(scroll);
    auto* form = new QFormLayout(page);
    const auto edit = [page](const QString& name, const QString& placeholder) {
        auto* e = new QLineEdit(page);
        e->setAccessibleName(name);
        e->setPlaceholderText(placeholder);
        return e;
    };
    urlEdit = edit(tr("Broker"), QStringLiteral("mqtts://broker.lab:8883"));
    form->addRow(tr("&Broker"), urlEdit);
    anyAddressBox = new QCheckBox(tr("Allow plain mqtt:// to other hosts"), page);
    form->addRow(QString(), anyAddressBox);
    caFileEdit = edit(tr("CA file"), tr("the system's"));
    form->addRow(tr("&CA file"), caFileEdit);
    certFileEdit = edit(tr("Client certificate"), QString());
    form->addRow(tr("Client c&ertificate"), certFileEdit);
    keyFileEdit = edit(tr("Client key"), QString());
    form->addRow(tr("Client &key"), keyFileEdit);
    userEdit = edit(tr("User"), QString());
    form->addRow(tr("&User"), userEdit);
    passwordFileEdit = edit(tr("Password file"), tr("a file whose first line is the password"));
    form->addRow(tr("&Password file"), passwordFileEdit);
    auto* commands = new QGridLayout;
    // One box per command name, in the list's order: load() and options() pair box i with name i,
    // so the boxes must not be sorted or filtered on their own. The size before the append is the
    // new box's index, which gives its cell in three columns: index 4 lands in row 1, column 1.
    for (const QString& name : MqttCommandNames()) {
        auto* box = new QCheckBox(name, page);
        box->setAccessibleName(tr("Allow the command %1").arg(name));
        commands->addWidget(box, int(commandBoxes.size()) / 3, int(commandBoxes.size()) % 3);
        commandBoxes << box;
    }
    form->addRow(tr("Commands allowed"), commands);
    rawBox = new QCheckBox(tr("Received bytes on rx/raw too"), page);
    form->addRow(QString(), rawBox);
    queueBox = new QSpinBox(page);
    // A spin box clamps what it is given: a stored queue of 5000 would show as 4096, and options()
    // would then return 4096.
    queueBox->setRange(1, 4096);
    queueBox->setSuffix(QStringLiteral(" MiB"));
    queueBox->setValue(64);
    queueBox->setAccessibleName(tr("Queue while the broker is away"));
    form->addRow(tr("&Queue while away"), queueBox);
    auto* note = new QLabel(tr("Used from the next Start."), page);
    form->addRow(QString(), note);
}

// Overwrites every control, so unsaved edits and values put in by setUrlForRun() are lost.
void MqttSettingsTab::load(const SettingsSnapshot& ini, int instance) {
    const MqttOptions o = LoadMqttOptions(ini, instance);
    urlEdit->setText(o.url);
    anyAddressBox->setChecked(o.anyAddress);
    caFileEdit->setText(o.caFile);
    certFileEdit->setText(o.certFile);
    keyFileEdit->setText(o.keyFile);
    userEdit->setText(o.user);
    passwordFileEdit->setText(o.passwordFile);
    for (qsizetype i = 0; i < commandBoxes.size(); ++i)
        commandBoxes[i]->setChecked(o.allows(MqttCommandNames().at(i)));
    rawBox->setChecked(o.raw);
    queueBox->setValue(o.queueMb);
}

// Texts are trimmed here, so a path or address pasted with stray spaces is compared and stored
// without them. Commands are gathered in the order of the names, not of the clicks, which keeps
// the joined text the same for the same choice.
MqttOptions MqttSettingsTab::options() const {
    MqttOptions o;
    o.url = urlEdit->text().trimmed();
    o.anyAddress = anyAddressBox->isChecked();
    o.caFile = caFileEdit->text().trimmed();
    o.certFile = certFileEdit->text().trimmed();
    o.keyFile = keyFileEdit->text().trimmed();
    o.user = userEdit->text().trimmed();
    o.passwordFile = passwordFileEdit->text().trimmed();
    for (qsizetype i = 0; i < commandBoxes.size(); ++i)
        if (commandBoxes[i]->isChecked()) o.commands << MqttCommandNames().at(i);
    o.raw = rawBox->isChecked();
    o.queueMb = queueBox->value();
    return o;
}

// A pair is kept when its value differs from the default or its key is stored already. The second
// case matters for going back to a default: with mqtt_raw stored as on and the box now cleared,
// the pair must still go out, or the old value would stay in force.
QList<QPair<QString, QString>> MqttSettingsTab::keyValues(const SettingsSnapshot& stored,
                                                          int instance) const {
    const MqttOptions o = options();
    const auto b = [](bool on) { return SettingsStore::boolText(on); };
    const MqttOptions defaults;
    const QList<QPair<QString, QString>> all{{QStringLiteral("mqtt_url"), o.url},
            {QStringLiteral("mqtt_any_address"), b(o.anyAddress)},
            {QStringLiteral("mqtt_ca_file"), o.caFile},
            {QStringLiteral("mqtt_cert_file"), o.certFile},
            {QStringLiteral("mqtt_key_file"), o.keyFile},
            {QStringLiteral("mqtt_user"), o.user},
            {QStringLiteral("mqtt_password_file"), o.passwordFile},
            {QStringLiteral("mqtt_commands"), o.commands.join(QLatin1Char(','))},
            {QStringLiteral("mqtt_raw"), b(o.raw)},
            {QStringLiteral("mqtt_queue_mb"), QString::number(o.queueMb)}};
    const QString section = QStringLiteral("f_settings_") + QString::number(instance);
    // Matched to the list above by position alone: a key added, removed or moved there needs the
    // same change here, or values are compared with another key's default.
    const QStringList defaultValues{QString(), b(false), QString(), QString(), QString(),
                                    QString(), QString(), QString(), b(false),
                                    QString::number(defaults.queueMb)};
    QList<QPair<QString, QString>> out;
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].second != defaultValues[i] || stored.contains(section, all[i].first))
            out << all[i];
    return out;
}

// Can only add to what the page shows: an empty url keeps the loaded one, and a false anyAddress
// leaves a ticked box ticked. It has to follow load(), which would replace both.
void MqttSettingsTab::setUrlForRun(const QString& url, bool anyAddress) {
    if (!url.isEmpty()) urlEdit->setText(url);
    if (anyAddress) anyAddressBox->setChecked(true);
}
