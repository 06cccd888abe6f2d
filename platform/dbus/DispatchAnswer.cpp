#include "platform/dbus/DispatchAnswer.h"

#include "platform/automation/OleException.h"
#include "platform/automation/VariantCodec.h"
#include "platform/dbus/BusWire.h"

#include <QByteArray>
#include <QList>
#include <QVariant>

#include <cstdio>
#include <exception>
#include <vector>

namespace zel {

QString DispatchExceptionErrorName(SCODE scode)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".E%08X", static_cast<unsigned>(scode));
    return QString::fromLatin1(kDispatchExceptionError) + QString::fromLatin1(suffix);
}

QDBusMessage InvalidArgsReply(const QDBusMessage& message, const std::string& text)
{
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                    QString::fromStdString(text));
}

QDBusMessage AnswerDispatchMessage(IDispatch& object, const QDBusMessage& message)
{
    const QList<QVariant> in = message.arguments();
    if (message.member() == QLatin1String("GetIDsOfNames")) {
        if (message.signature() != QLatin1String("s")) {
            return InvalidArgsReply(message, "GetIDsOfNames takes (s)");
        }
        DISPID dispid = DISPID_UNKNOWN;
        const HRESULT hr = object.GetIDsOfNames(in[0].toString().toStdString(), dispid);
        return message.createReply(QList<QVariant>{QVariant(qint32(hr)), QVariant(qint32(dispid))});
    }
    if (message.signature() != QLatin1String("iqay")) {
        return InvalidArgsReply(message, "Invoke takes (iqay), not (" +
                                             message.signature().toStdString() + ")");
    }
    const QByteArray bytes = in[2].toByteArray();
    std::vector<WireValue> wire;
    std::string error;
    if (!DecodeVariants(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()), wire, error)) {
        return InvalidArgsReply(message, "Invoke arguments: " + error);
    }
    try {
        ReferenceSlots references(std::move(wire));
        Variant result;
        ExceptionInfo info;
        unsigned argErr = 0;
        const HRESULT hr = object.Invoke(in[0].toInt(), static_cast<WORD>(in[1].toUInt()),
                                         references.Arguments(), &result, &info, &argErr);
        if (hr == DISP_E_EXCEPTION) {
            return message.createErrorReply(DispatchExceptionErrorName(info.scode),
                                            QString::fromStdString(info.description));
        }
        std::vector<std::uint8_t> out;
        if (Succeeded(hr)) {
            std::vector<Variant> values = references.Outputs();
            values.insert(values.begin(), std::move(result));
            EncodeVariants(values, out);
        } else {
            EncodeVariants({}, out);
        }
        return message.createReply(
            QList<QVariant>{QVariant(qint32(hr)), QVariant(quint32(argErr)),
                            QVariant(QByteArray(reinterpret_cast<const char*>(out.data()),
                                                static_cast<qsizetype>(out.size())))});
    } catch (const COleException& e) {
        return message.createErrorReply(DispatchExceptionErrorName(e.m_sc),
                                        QString::fromStdString(e.GetErrorText()));
    } catch (const std::exception& e) {
        return message.createErrorReply(DispatchExceptionErrorName(E_FAIL),
                                        QString::fromStdString(e.what()));
    }
}

} // namespace zel
