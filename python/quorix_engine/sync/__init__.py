"""The stock and article synchronisation jobs (accounting data -> shop products).

A pass looks up the shop's products for up to 100 articles at a time, sends only what
differs, through the shop's batch endpoints, over one kept-alive connection. Reading the
accounting stock and writing it to the shop happen under a lock both jobs share, so neither
job sends a stock value older than one the other has already sent. The article job reads the
shop's tax settings and tax classes once per pass and sends prices as the shop takes them; it
uploads each image file of the image folder once (its status remembers what went through) and
tries a failed one again on later passes until it is up. Articles whose numbers the shop takes
for one product are held back, each of them.

The job's parts:  run (a job's passes, its status and the test of one article), articles (which
articles a pass takes and what it sends of them), prices (prices and the shop's tax setup),
batches (sending a pass's work), images (the image folder and the media library), shop (the
shop's products as the jobs compare them), locks (the stock lock both jobs share, and the lock of a
status document the job and the program's window take), memory (what a job keeps in its status document
between passes), installation (the id the stock job marks the products it makes private with) and log
(the sync console and the job's log file). quorix_engine.syncjob runs a job as its own process.
"""

# Each kind's console title, console port, status document and configuration key prefix
KINDS = {
    "stock": {"title": "Lager", "port": 8124, "status": "sync-stock-status.json", "prefix": "sync.stock."},
    "articles": {"title": "Artikel", "port": 8123, "status": "sync-articles-status.json", "prefix": "sync.articles."},
}
