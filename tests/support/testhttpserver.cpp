/*
 * Serves HTTP/1.1 on the loopback address, with TLS on request, and answers from a handler or a
 * queue of prepared replies. The constructor listens before it starts the accepting thread, so a
 * client can connect as soon as it returns. Accept gives each connection it takes a thread of its
 * own in Serve, which reads requests in turn, records them, calls the handler and writes the
 * reply. mutex_ guards the recorded requests and the list of open descriptors. The destructor sets
 * stop_ and shuts those descriptors down, so that the threads end and can be joined.
 */
#include "support/testhttpserver.h"

#include "support/localservers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Compresses in a single deflate call, which works because deflateBound gives the largest size the
// output can have. The 31 is a window of 15 bits plus 16, by which zlib writes a gzip wrapper
// instead of its own.
QByteArray Gzip(const QByteArray& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    QByteArray out(int(deflateBound(&z, uLong(data.size()))) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    // Checked only after deflateEnd, so that the zlib state is freed on the error path too.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// Unpacks in steps of one buffer until inflate returns something other than Z_OK. The 47 is a
// window of 15 bits plus 32, by which zlib recognises a gzip or a zlib header by itself. Damaged
// or cut-off input gives the bytes unpacked up to that point, and empty input gives an empty
// result.
QByteArray Gunzip(const QByteArray& data) {
    z_stream z{};
    if (inflateInit2(&z, 47) != Z_OK)
        return QByteArray();
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    char buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        // avail_out is the room left over: with 384 of the 16384 bytes unused, 16000 are appended.
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return out;
}

// Serves the refusals and the replies that bring no Reason of their own. Clients go by the number,
// so an unlisted status gets a neutral word.
QByteArray ReasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// OpenSSL counts the references to a context and each SSL holds one, so this releases only the
// server's own.
struct SslCtxDeleter {
    void operator()(SSL_CTX* c) const noexcept { SSL_CTX_free(c); }
};
struct SslDeleter {
    void operator()(SSL* s) const noexcept { SSL_free(s); }
};

// Closes a descriptor on every path.
class Fd {
public:
    // Takes the descriptor over: nothing else may close it afterwards. A negative one is left
    // alone.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Waits for openssl to end and throws when it fails. With the channels merged, the message holds
// all that the program printed.
void RunOpenssl(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(' ').toStdString() + ": " +
                                 p.readAll().toStdString());
}

} // namespace

// For the target "/a/b?x=1" this gives "/a/b" and Query gives "x=1". Only the first question mark
// divides, and nothing is percent-decoded.
QByteArray TestRequest::Path() const {
    const qsizetype q = Target.indexOf('?');
    return q < 0 ? Target : Target.left(q);
}

QByteArray TestRequest::Query() const {
    const qsizetype q = Target.indexOf('?');
    return q < 0 ? QByteArray() : Target.mid(q + 1);
}

// The first match wins when a header is repeated. A missing header gives an empty array, just as a
// header without a value does.
QByteArray TestRequest::Header(const QByteArray& name) const {
    for (const auto& [n, v] : Headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return QByteArray();
}

// Unpacks only when the encoding is exactly gzip, in upper or lower case; with another encoding
// the body is returned as it was sent.
QByteArray TestRequest::DecodedBody() const {
    return Header("Content-Encoding").trimmed().toLower() == "gzip" ? Gunzip(Body) : Body;
}

TestReply TestReply::Text(int status, const QByteArray& body, const QByteArray& contentType) {
    TestReply r;
    r.Status = status;
    r.Body = body;
    r.Headers.append({"Content-Type", contentType});
    return r;
}

// With the boundary "b", each part begins with "--b" and the body ends with "--b--". The line
// break before a delimiter belongs to the delimiter, so a part's bytes arrive unchanged. The
// boundary must not occur inside a part. An empty list gives the closing delimiter alone.
TestReply TestReply::Multipart(const QList<QPair<QByteArray, QByteArray>>& parts,
                               const QByteArray& boundary) {
    TestReply r;
    for (const auto& [type, body] : parts)
        r.Body += "--" + boundary + "\r\nContent-Type: " + type + "\r\n\r\n" + body + "\r\n";
    r.Body += "--" + boundary + "--\r\n";
    r.Headers.append(
        {"Content-Type",
         "multipart/related; type=\"application/xop+xml\"; boundary=\"" + boundary + "\""});
    return r;
}

// A null tls_ is how Accept and Serve know that the server speaks plain HTTP.
struct TestHttpServer::Tls {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
};

QString TestHttpServer::LegacyClientP12File() {
    // Made at the first call and reused after it; threads that call together wait for the same
    // file. If openssl fails, the exception leaves the static unset and a later call tries again.
    static const QString file = [] {
        const TestPki& pki = TestPki::Shared();
        const QDir dir = QFileInfo(pki.CaFile()).dir();
        const QString out = dir.filePath("client-legacy.p12");
        RunOpenssl({"pkcs12", "-export", "-legacy", "-in", dir.filePath("client.pem"), "-inkey",
                    dir.filePath("client.key"), "-out", out, "-passout",
                    QString("pass:") + TestPki::ClientPassword});
        return out;
    }();
    return file;
}

// Turns the queue into a handler. A QMutex cannot be copied, so it is held by shared_ptr, as is
// the queue: the lambda stays copyable and its copies take from the same replies.
TestHttpServer::TestHttpServer(QList<TestReply> queue, Options options)
    : TestHttpServer(
          [q = std::make_shared<QList<TestReply>>(std::move(queue)),
           m = std::make_shared<QMutex>()](const TestRequest&) {
              // Connections call this from their own threads. Each reply is given out once, in the
              // order in which the calls get the lock, and after the last one the answer is 404.
              QMutexLocker lock(m.get());
              return q->isEmpty() ? TestReply::Text(404, "no hay más respuestas") : q->takeFirst();
          },
          options) {}

TestHttpServer::TestHttpServer(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options) {
    if (options_.Tls) {
        const TestPki& pki = TestPki::Shared();
        tls_ = std::make_unique<Tls>();
        tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX* ctx = tls_->ctx.get();
        // The certificate is loaded before the key, so that OpenSSL can check that the two belong
        // together.
        if (!ctx ||
            SSL_CTX_use_certificate_chain_file(ctx, pki.ServerCertFile().toLocal8Bit()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, pki.ServerKeyFile().toLocal8Bit(), SSL_FILETYPE_PEM) !=
                1)
            throw std::runtime_error("the test server's TLS context cannot be made");
        if (options_.RequireClientCert) {
            if (SSL_CTX_load_verify_locations(ctx, pki.CaFile().toLocal8Bit(), nullptr) != 1)
                throw std::runtime_error("the test authority cannot be loaded");
            // SSL_VERIFY_PEER alone would still admit a client that shows no certificate; the
            // second flag makes the handshake fail for it.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            // A client that comes back resumes its session, as a real service lets it; without
            // a context OpenSSL refuses the resumption with an internal error.
            static const unsigned char kContexto[] = "qeltest";
            // The length leaves out the terminating zero: 7 bytes.
            SSL_CTX_set_session_id_context(ctx, kContexto, sizeof kContexto - 1);
        }
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket");
    // Lets a fixed port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a free one. getsockname below writes it into addr, from where
    // port_ takes it.
    addr.sin_port = htons(options_.Port);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("the test server cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last: the descriptor, the port and the TLS context that the thread uses are set by
    // now, and no later step can throw and destroy a running std::thread.
    acceptor_ = std::thread([this] { Accept(); });
}

TestHttpServer::~TestHttpServer() {
    // Set before the lock is taken. Accept looks at it again under the same lock before it lists a
    // descriptor, so a connection accepted just now is either in openFds_ below or closed by
    // Accept.
    stop_ = true;
    {
        // Wakes every connection blocked in a read or a handshake.
        QMutexLocker lock(&mutex_);
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor goes first, because it adds and removes workers; once it has ended, the list
    // can be walked without a lock.
    acceptor_.join();
    for (Worker& w : workers_)
        w.thread.join();
    ::close(listenFd_);
}

// The path is appended as it stands, so it has to begin with a slash: port 8080 and "/a" give a
// URL that ends in ":8080/a".
QString TestHttpServer::Url(const QString& path) const {
    return (options_.Tls ? QString("https://localhost:") : QString("http://127.0.0.1:")) +
           QString::number(port_) + path;
}

QList<TestRequest> TestHttpServer::Requests() const {
    QMutexLocker lock(&mutex_);
    // A list of its own, filled under the lock. A copy of the list would share the server's
    // buffer, and Qt decides whether a shared buffer may be changed in place without ordering
    // the other thread's earlier reads: the server's next append could move the requests away
    // under the test's reading.
    QList<TestRequest> copy;
    // Reserved once, so that the appends below do not move the list while the server's threads
    // wait for the lock.
    copy.reserve(requests_.size());
    for (const TestRequest& request : requests_)
        copy.append(request);
    return copy;
}

void TestHttpServer::Accept() {
    // A client that hangs up makes a write raise SIGPIPE; blocked here (and in the serving
    // threads, which inherit the mask) the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stop_) {
        // Threads that ended are joined (never joined, they ran the process out of threads).
        std::erase_if(workers_, [](Worker& w) {
            // The flag is set as the last step of the thread, so the join returns almost at once
            // and does not hold up new connections.
            if (!w.ended->load())
                return false;
            w.thread.join();
            return true;
        });
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms bound how long the destructor waits for this loop to see stop_. A timeout and
        // an interrupted poll both just start another round.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Without this, a small reply could be held back until the client has acknowledged earlier
        // data.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Past the most connections served at once, a new one is told so and closed.
        if (qsizetype(workers_.size()) >= options_.MaxConnections) {
            // A TLS client waits for a handshake and could not read a plain 503, so its connection
            // is closed without a word.
            if (!tls_) {
                static const char kOcupado[] =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: "
                    "0\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] const ssize_t n =
                    ::send(fd, kOcupado, sizeof kOcupado - 1, MSG_NOSIGNAL);
            }
            ::close(fd);
            continue;
        }
        {
            QMutexLocker lock(&mutex_);
            // The second look at stop_, now under the lock: a descriptor listed after the
            // destructor's round would not be shut down, and its thread could keep the join
            // waiting.
            if (stop_) {
                ::close(fd);
                break;
            }
            openFds_.append(fd);
        }
        // The number ends up in TestRequest::Connection, by which a test can tell whether two
        // requests came over the same connection. Connections turned away above get none.
        const int number = ++connections_;
        // Held by the thread and by its Worker entry together, so the flag stays valid however the
        // entry is moved and whichever of them ends first.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, number, ended] {
                                // No exception leaves the thread (that would end the process):
                                // one raised while a request is read or answered ends only
                                // that connection, whose descriptor Serve closes.
                                try {
                                    Serve(fd, number);
                                } catch (...) {
                                }
                                *ended = true;
                            }),
                            ended});
    }
}

void TestHttpServer::Serve(int rawFd, int number) {
    // Locals are destroyed in reverse order: the SSL object, then Forget, then this descriptor. If
    // it were closed while still listed, the system could give its number to a new connection, and
    // the destructor's shutdown would hit that one.
    Fd fd(rawFd);
    struct Forget { // the descriptor leaves the list before it is closed
        TestHttpServer* s;
        int fd;
        ~Forget() {
            QMutexLocker lock(&s->mutex_);
            s->openFds_.removeOne(fd);
        }
    } forget{this, rawFd};

    // Stays null on a plain connection; the reads and writes below choose between OpenSSL and the
    // socket by it.
    std::unique_ptr<SSL, SslDeleter> ssl;
    QString clientName;
    if (tls_) {
        ssl.reset(SSL_new(tls_->ctx.get()));
        if (!ssl)
            return;
        // The SSL object uses the descriptor without owning it, so Fd remains the one that closes
        // it.
        SSL_set_fd(ssl.get(), rawFd);
        if (SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return; // the client refused us or we refused the client
        }
        // The call hands over a reference, which X509_free gives back. Without a client
        // certificate it returns null and clientName stays empty.
        if (X509* peer = SSL_get1_peer_certificate(ssl.get())) {
            char cn[256] = {0};
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, cn, sizeof cn);
            clientName = QString::fromUtf8(cn);
            X509_free(peer);
        }
    }

    // Reads more bytes; false when the peer closed, the server stops or the read fails.
    QByteArray data;
    // A connection that sends nothing for a minute is closed: idle ones cannot hold every place.
    const auto readMore = [&]() -> bool {
        char buffer[16384];
        // The minute starts again with each call, so it limits silence and not the length of a
        // request.
        const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_) {
            // Bytes that OpenSSL has already decrypted no longer show on the socket; polling for
            // them could wait until the time runs out.
            if (!ssl || SSL_pending(ssl.get()) == 0) {
                pollfd p{rawFd, POLLIN, 0};
                const int r = ::poll(&p, 1, 50);
                if (r < 0)
                    return false;
                if (r == 0) {
                    if (std::chrono::steady_clock::now() > idleUntil)
                        return false;
                    continue;
                }
            }
            const long n = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer)
                               : long(::recv(rawFd, buffer, sizeof buffer, 0));
            // Zero means that the peer has closed and a negative value is an error; both end the
            // connection, so the callers need not tell them apart.
            if (n <= 0) {
                ERR_clear_error();
                return false;
            }
            data.append(buffer, qsizetype(n));
            return true;
        }
        return false;
    };
    // send may take only part of the bytes, so the loop goes on from `done`. False means the peer
    // can no longer be reached, and the caller gives the connection up.
    const auto writeAll = [&](const QByteArray& bytes) -> bool {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const long n =
                ssl ? SSL_write(ssl.get(), bytes.constData() + done, int(bytes.size() - done))
                    : long(::send(rawFd, bytes.constData() + done, size_t(bytes.size() - done),
                                  MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    };

    // A refusal of the request as a whole; the connection ends with it. What the client still
    // sends is read and dropped for a while, so that closing does not reset the connection
    // before the client has read the refusal.
    const auto refuse = [&](int status, const QByteArray& text) {
        writeAll("HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonOf(status) +
                 "\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
        // Closes the sending side only: the client sees the end of the answer while its remaining
        // bytes can still be read below.
        if (ssl)
            SSL_shutdown(ssl.get());
        else
            ::shutdown(rawFd, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        char buffer[16384];
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{rawFd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // Read straight from the socket under TLS too, since the bytes are thrown away and
            // need no decrypting.
            if (::recv(rawFd, buffer, sizeof buffer, 0) <= 0)
                break;
        }
    };
    // One round per request. `data` outlives the round: bytes read beyond one request are the
    // start of the next, so a client may send several without waiting for the answers.
    while (!stop_) {
        // The end of the header block is looked for only in what came since the last look, and
        // the block is bounded.
        qsizetype end;
        qsizetype searched = 0;
        // Going back 3 bytes finds a separator split between two reads. If 100 bytes were searched
        // and the last three are "\r\n\r", the next search starts at 97 and matches when "\n"
        // arrives.
        while ((end = data.indexOf("\r\n\r\n", std::max<qsizetype>(searched - 3, 0))) < 0) {
            searched = data.size();
            if (searched > options_.MaxHeaderBytes)
                return refuse(431, "Cabeceras demasiado largas");
            if (!readMore())
                return;
        }
        // A single read can bring the end of an oversized block along, and the loop then finishes
        // without its own check.
        if (end > options_.MaxHeaderBytes)
            return refuse(431, "Cabeceras demasiado largas");
        TestRequest request;
        request.Connection = number;
        request.ClientCertName = clientName;
        // Splitting at "\n" leaves "\r" on the lines, which trimmed() removes. value() gives an
        // empty text for a missing field, so a short request line leaves Target or Version empty
        // instead of reading past the list.
        const QList<QByteArray> lines = data.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.Method = first.value(0);
        request.Target = first.value(1);
        request.Version = first.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a name before the colon are skipped. The first colon divides, so
            // "Host: a:80" keeps "a:80" as its value.
            if (colon > 0)
                request.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // The 4 are the bytes of the blank-line separator; what remains begins with the body.
        data = data.mid(end + 4);
        // Looked at before Content-Length, which is ignored when both are present.
        if (request.Header("Transfer-Encoding").toLower().contains("chunked")) {
            // Read from an offset: cutting the buffer at every chunk copied it each time.
            qsizetype at = 0;
            for (;;) {
                qsizetype eol;
                while ((eol = data.indexOf("\r\n", at)) < 0) {
                    // A size line that does not end within the header limit is refused, so it
                    // cannot make the buffer grow without end.
                    if (data.size() - at > options_.MaxHeaderBytes)
                        return refuse(400, "Trozo no válido");
                    if (!readMore())
                        return;
                }
                bool ok = false;
                // The size is hexadecimal, and what follows a semicolon is an extension that is
                // dropped: "1A;x=1" gives 26.
                const qint64 size =
                    data.mid(at, eol - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0)
                    return refuse(400, "Trozo no válido");
                // Compared by subtraction, because adding a huge size to the bytes already held
                // could overflow. Body never exceeds the limit, so the difference is not negative.
                if (size > options_.MaxBodyBytes - request.Body.size())
                    return refuse(413, "Cuerpo demasiado grande");
                at = eol + 2;
                // The 2 are the line break after the chunk's data. For the last chunk, with size
                // 0, they are the empty line that ends the body.
                while (data.size() - at < size + 2)
                    if (!readMore())
                        return;
                request.Body += data.mid(at, qsizetype(size));
                at += qsizetype(size) + 2;
                if (size == 0)
                    break;
                if (at > (1 << 20)) { // what was read stays behind in steps
                    data = data.mid(at);
                    at = 0;
                }
            }
            data = data.mid(at);
        } else {
            const QByteArray header = request.Header("Content-Length").trimmed();
            // Without the header there is no body: ok is true and the length 0. Otherwise
            // toLongLong sets ok, to false for text that is no number or does not fit.
            bool ok = header.isEmpty();
            const qint64 length = header.isEmpty() ? 0 : header.toLongLong(&ok);
            if (!ok || length < 0)
                return refuse(400, "Content-Length no válido");
            if (length > options_.MaxBodyBytes)
                return refuse(413, "Cuerpo demasiado grande");
            // The limit was checked before this loop, so no more than an accepted length is waited
            // for.
            while (data.size() < length)
                if (!readMore())
                    return;
            request.Body = data.left(qsizetype(length));
            data = data.mid(qsizetype(length));
        }
        {
            // Recorded before the handler runs, so a test also sees requests whose reply is
            // delayed or dropped. The lock ends with this block, so a handler may call Requests()
            // itself.
            QMutexLocker lock(&mutex_);
            requests_.append(request);
        }

        // What the handler raises (memory run out, say) is this request's failure: the
        // connection is answered and closed, the thread and the server go on.
        TestReply reply;
        try {
            // Runs in this connection's thread without the lock; handlers of several connections
            // can run at once and must guard what they share.
            reply = handler_(request);
        } catch (const std::exception& e) {
            reply = TestReply::Text(500, QByteArray("Error interno: ") + e.what());
            reply.Close = true;
        } catch (...) {
            reply = TestReply::Text(500, "Error interno");
            reply.Close = true;
        }
        // The delay is slept in steps of 10 ms, so that stopping the server cuts it short.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.DelayMs);
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Drop hangs up without sending a byte, which the client sees as a broken connection.
        if (stop_ || reply.Drop)
            return;
        QByteArray body = reply.Gzip ? Gzip(reply.Body) : reply.Body;
        // The connection stays open for further requests unless the reply or the client asks to
        // close it; a client of version 1.0 is not expected to keep it.
        const bool close = reply.Close || request.Header("Connection").toLower() == "close" ||
                           request.Version == "HTTP/1.0";
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.Status) + ' ' +
                          (reply.Reason.isEmpty() ? ReasonOf(reply.Status) : reply.Reason) + "\r\n";
        // A header's text may come from the request: a line break in it would end the header
        // and start another of the client's making.
        const auto oneLine = [](QByteArray text) {
            // `text` is a copy, so the reply's header stays unchanged. A value "a\r\nb" goes out
            // as "a", two spaces and "b", on one line.
            for (char& c : text)
                if (c == '\r' || c == '\n' || c == '\0')
                    c = ' ';
            return text;
        };
        for (const auto& [n, v] : reply.Headers)
            head += oneLine(n) + ": " + oneLine(v) + "\r\n";
        if (reply.Gzip)
            head += "Content-Encoding: gzip\r\n";
        // Counts the bytes as sent, after compression. A HEAD request gets the same length
        // although no body follows it.
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (close)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!writeAll(request.Method == "HEAD" ? head : head + body))
            return;
        if (close) {
            // Tells the client that the end is intended, so it does not take the reply for one cut
            // short.
            if (ssl)
                SSL_shutdown(ssl.get());
            return;
        }
    }
}
