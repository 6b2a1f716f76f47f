#pragma once
// Thin bases of the component pack: each publishes a Version text, an
// OnShutDown notification and, for visual ones, mouse enter and leave hooks.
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
        if (OnShutDown)
            OnShutDown(this);
    }
    QString Version;
    TNotifyEvent OnShutDown;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

protected:
    void enterEvent(QEnterEvent* e) override {
        Base::enterEvent(e);
        if (OnMouseEnter)
            OnMouseEnter(this);
    }
    void leaveEvent(QEvent* e) override {
        Base::leaveEvent(e);
        if (OnMouseLeave)
            OnMouseLeave(this);
    }
};

class TZEM_Custom_Component : public QObject {
public:
    using QObject::QObject;
    ~TZEM_Custom_Component() override {
        if (OnShutDown)
            OnShutDown(this);
    }
    QString Version;
    TNotifyEvent OnShutDown;
};

using TZEM_Custom_Panel = TZEM_Visual<QWidget>;
using TZEM_Custom_PaintBox = TZEM_Visual<QWidget>;
using TZEM_Custom_Edit = TZEM_Visual<QLineEdit>;
using TZEM_Custom_Label = TZEM_Visual<QLabel>;
