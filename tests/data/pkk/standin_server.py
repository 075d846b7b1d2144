# A stand-in map service on 127.0.0.1: serves a folder by path (the query is ignored), logs each
# request path with its query into requests.log there, answers HTTP 500 while a file "fail" holds
# a count above 0 (one less each time), streams any name holding "slow" without end, and stops
# by itself after the given number of seconds. Prints its port first.
import http.server, os, sys, threading, time

root = os.path.realpath(sys.argv[1])
lifetime = float(sys.argv[2])
lock = threading.Lock()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, code, data):
        self.send_response(code)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(self.path + "\n")
            fail = os.path.join(root, "fail")
            if os.path.isfile(fail):
                left = int(open(fail).read().strip() or "0")
                if left > 0:
                    open(fail, "w").write(str(left - 1))
                    self.answer(500, b"error")
                    return
        path = os.path.realpath(os.path.join(root, self.path.split("?")[0].lstrip("/")))
        if "slow" in os.path.basename(path):
            self.send_response(200)
            self.send_header("Content-Length", "100000000")
            self.end_headers()
            try:
                for _ in range(400):
                    self.wfile.write(b"x" * 1000)
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self.answer(404, b"not found")
            return
        self.answer(200, open(path, "rb").read())

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Timer(lifetime, server.shutdown).start()
server.serve_forever()
