#pragma once
// Thin bases of the component pack: each publishes a Version text, an
// onShutDown notification and, for visual ones, mouse enter and leave hooks.
// They add no behaviour of their own.
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QWidget>
#include <functional>

using TNotifyEvent = std::function<void(QObject* sender)>;

template <typename Base> class TZEM_Visual : public Base {
public:
    using Base::Base;
    ~TZEM_Visual() override {
        if (onShutDown)
            onShutDown(this);
    }
    QString version;
    TNotifyEvent onShutDown;
    TNotifyEvent onMouseEnter;
    TNotifyEvent onMouseLeave;

protected:
    void enterEvent(QEnterEvent* e) override {
        Base::enterEvent(e);
        if (onMouseEnter)
            onMouseEnter(this);
    }
    void leaveEvent(QEvent* e) override {
        Base::leaveEvent(e);
        if (onMouseLeave)
            onMouseLeave(this);
    }
};

class TZEM_Custom_Component : public QObject {
public:
    using QObject::QObject;
    ~TZEM_Custom_Component() override {
        if (onShutDown)
            onShutDown(this);
    }
    QString version;
    TNotifyEvent onShutDown;
};

using TZEM_Custom_Panel = TZEM_Visual<QWidget>;
using TZEM_Custom_PaintBox = TZEM_Visual<QWidget>;
using TZEM_Custom_Edit = TZEM_Visual<QLineEdit>;
using TZEM_Custom_Label = TZEM_Visual<QLabel>;
