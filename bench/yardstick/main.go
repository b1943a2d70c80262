// Yardstick for bench/http_rps.sh: the smallest net/http server that answers every method
// and path with the bytes our /health sends (same JSON body and length, same Content-Type).
// Standard library only; build with `GO111MODULE=off go build -o yardstick main.go`.
package main

import (
	"log"
	"net/http"
	"os"
)

// Same shape and length as our envelope; the request id is fixed here.
var body = []byte(`{"code":0,"message":"ok","request_id":"0123456789abcdef","data":{"status":"up"}}`)

func main() {
	port := os.Getenv("PORT")
	if port == "" {
		port = "8098"
	}
	h := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "application/json; charset=utf-8")
		w.Write(body)
	})
	log.Fatal(http.ListenAndServe("127.0.0.1:"+port, h))
}
