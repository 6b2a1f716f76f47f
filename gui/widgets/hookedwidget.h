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

using NotifyHandler = std::function<void(QObject* sender)>;

template <typename Base> class HookedWidget : public Base {
public:
    using Base::Base;
    ~HookedWidget() override {
        if (onShutDown)
            onShutDown(this);
    }
    QString version;
    NotifyHandler onShutDown;
    NotifyHandler onMouseEnter;
    NotifyHandler onMouseLeave;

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

class HookedComponent : public QObject {
public:
    using QObject::QObject;
    ~HookedComponent() override {
        if (onShutDown)
            onShutDown(this);
    }
    QString version;
    NotifyHandler onShutDown;
};

using PanelBase = HookedWidget<QWidget>;
using PaintBoxBase = HookedWidget<QWidget>;
using EditBase = HookedWidget<QLineEdit>;
using LabelBase = HookedWidget<QLabel>;
