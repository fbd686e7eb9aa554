#pragma once
// One HTTP(S) request described by a TQelInetParams object, performed by GetInetResource on the
// calling thread (it blocks). The request counts as done when the server answers 200; any other
// answer, and any failure on the way (connection, TLS, time-out), leaves it not done with the
// reason in ErrorText. "HEAD" asks only whether the resource exists: it is done for 200 alone,
// so a missing file is never reported as present.
//
// Passwords in the address are masked in trace lines and in ErrorText.

#include "platform/rtl/tobject.h"

#include <QString>

class QIODevice;

class TQelInetParams : public TObject {
    QEL_TOBJECT(TQelInetParams, TObject)
public:
    TQelInetParams();
    ~TQelInetParams() override;

    // Back to the values below.
    virtual void Reset();

    int IOTimeout = 0;      // milliseconds without traffic; 0 keeps the client's own
    int ConnectTimeout = 0; // milliseconds; 0 keeps the client's own
    QString HTTPVersion = "1.1";
    QString URL;            // with scheme
    QString Method = "GET"; // "GET", "POST", "PUT" or "HEAD"
    bool VerifySSLCertificate = false;
    QIODevice* ResponseStream = nullptr; // borrowed; receives the body of the reply
    bool RaiseOnError = false;           // raise ErrorText when the request is not done

    // Results.
    QString ResultCode; // the reply's status code as text; empty when no reply came
    QString ResultText; // the reply's status text
    QString ErrorText;  // why the request is not done
};

// Performs the request; true when it counts as done. Raises only with RaiseOnError (Exception
// with ErrorText), or when the response stream's owner raises while the body is written.
bool GetInetResource(TQelInetParams& params);
