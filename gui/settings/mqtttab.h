#pragma once
// The settings window's MQTT page: where a copy publishes and what the
// broker may do, as the keys mqtt_* of f_settings_<n> store it. The
// password itself never appears here: only the file it is read from.
#include "core/session/mqttoptions.h"

#include <QList>
#include <QPair>
#include <QWidget>

class QCheckBox;
class QLineEdit;
class QSpinBox;
class SettingsSnapshot;

class MqttSettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit MqttSettingsTab(QWidget* parent = nullptr);

    void load(const SettingsSnapshot& ini, int instance);
    // The keys and values Apply writes into the copy's section: those
    // stored already or set to other than their default, so a copy that
    // never publishes gains no keys.
    QList<QPair<QString, QString>> keyValues(const SettingsSnapshot& stored, int instance) const;
    // What the controls say now.
    MqttOptions options() const;
    // --mqtt and --mqtt-any-address fill the page for this run.
    void setUrlForRun(const QString& url, bool anyAddress);

    QLineEdit* urlEdit;
    QCheckBox* anyAddressBox;
    QLineEdit* caFileEdit;
    QLineEdit* certFileEdit;
    QLineEdit* keyFileEdit;
    QLineEdit* userEdit;
    QLineEdit* passwordFileEdit;
    QList<QCheckBox*> commandBoxes; // in the order of MqttCommandNames()
    QCheckBox* rawBox;
    QSpinBox* queueBox;
};
