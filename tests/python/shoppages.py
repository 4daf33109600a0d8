"""Pages of orders as a WooCommerce shop's REST API (v3) gives them, with every field of an order, its
lines' and its own meta data as the common plugins leave it (order attribution, a payment gateway's
records, variation attributes and an engraving on each line), written as WordPress writes its answers
(PHP's json_encode: no blanks, "/" and every character past ASCII escaped). The engine's bound of an
answer is measured against them."""
import json

SHOP = "https://www.beispiel-shop.de"

_ADDRESS = {"first_name": "Hannelore", "last_name": "Müller-Lüdenscheidt",
            "company": "Keramikwerkstatt Müller GmbH & Co. KG", "address_1": "Am Alten Töpfermarkt 117",
            "address_2": "Hinterhaus, 2. OG links", "city": "Höhr-Grenzhausen", "state": "RP", "postcode": "56203",
            "country": "DE"}
_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
          "Safari/537.36")
_ORDER_META = (  # key, value (n: the entry's number)
    ("_wc_order_attribution_source_type", lambda n: "utm"),
    ("_wc_order_attribution_referrer", lambda n: "https://www.google.com/"),
    ("_wc_order_attribution_utm_source", lambda n: "newsletter"),
    ("_wc_order_attribution_session_entry",
     lambda n: SHOP + "/produkt/kaffeebecher-steinzeug-handgemacht/?utm_source=newsletter&utm_medium=email"),
    ("_wc_order_attribution_user_agent", lambda n: _AGENT),
    ("_ppcp_paypal_order_id", lambda n: "9XK%06dAB123456C" % n),
    ("_ppcp_paypal_fees", lambda n: {"gross_amount": {"currency_code": "EUR", "value": "249.90"},
                                      "paypal_fee": {"currency_code": "EUR", "value": "4.10"},
                                      "net_amount": {"currency_code": "EUR", "value": "245.80"}}),
    ("_billing_title", lambda n: "1"),
    ("_shipping_provider", lambda n: "dhl"),
    ("_parcel_delivery_opted_in", lambda n: "yes"),
)
_LINE_META = (  # key, value, shown key, shown value
    ("pa_farbe", "anthrazit-matt", "Farbe", "Anthrazit matt"),
    ("pa_groesse", "xl", "Größe", "XL"),
    ("gravur", "Für Oma Gerda zum 80. Geburtstag – alles Liebe!", "Gravur",
     "Für Oma Gerda zum 80. Geburtstag – alles Liebe!"),
    ("_reduced_stock", "1", "_reduced_stock", "1"),
)


def order(oid, lines=20, line_meta=4, order_meta=40):
    """One order of `lines` lines, each with line_meta entries of meta data, and order_meta of its own."""
    meta = [{"id": oid * 100 + n, "key": _ORDER_META[n % 10][0] + ("" if n < 10 else "_%d" % n),
             "value": _ORDER_META[n % 10][1](oid + n)} for n in range(order_meta)]
    items = [{"id": oid * 1000 + n, "name": "Kaffeebecher Steinzeug handgemacht, 350 ml – Anthrazit matt, XL",
              "product_id": 4000 + n, "variation_id": 5000 + n, "quantity": 2, "tax_class": "", "subtotal": "42.02",
              "subtotal_tax": "7.98", "total": "42.02", "total_tax": "7.98",
              "taxes": [{"id": 1, "total": "7.983193", "subtotal": "7.983193"}],
              "meta_data": [{"id": oid * 100000 + n * 10 + m, "key": _LINE_META[m % 4][0], "value": _LINE_META[m % 4][1],
                             "display_key": _LINE_META[m % 4][2], "display_value": _LINE_META[m % 4][3]}
                            for m in range(line_meta)],
              "sku": "KB-350-ANT-XL-%d" % n, "price": 21.008403,
              "image": {"id": 7000 + n, "src": SHOP + "/wp-content/uploads/2025/03/kaffeebecher-anthrazit-%d.jpg" % n},
              "parent_name": "Kaffeebecher Steinzeug handgemacht, 350 ml"} for n in range(lines)]
    return {
        "id": oid, "parent_id": 0, "status": "processing", "currency": "EUR", "version": "9.1.4",
        "prices_include_tax": True, "date_created": "2026-03-02T11:30:00", "date_modified": "2026-03-02T11:35:12",
        "discount_total": "0.00", "discount_tax": "0.00", "shipping_total": "4.12", "shipping_tax": "0.78",
        "cart_tax": "159.66", "total": "1000.00", "total_tax": "160.44", "customer_id": 1234,
        "order_key": "wc_order_Ab3De5Gh7Jk9M",
        "billing": dict(_ADDRESS, email="hannelore.mueller@keramikwerkstatt-beispiel.de", phone="+49 2624 9512345"),
        "shipping": dict(_ADDRESS, phone="+49 2624 9512345"), "payment_method": "ppcp-gateway",
        "payment_method_title": "PayPal", "transaction_id": "7XY12345AB678901C",
        "customer_ip_address": "2a02:8108:1234:5600:abcd:ef01:2345:6789", "customer_user_agent": _AGENT,
        "created_via": "checkout",
        "customer_note": "Bitte beim Nachbarn (Hausnummer 119) abgeben, falls niemand da ist. " * 3,
        "date_completed": None, "date_paid": "2026-03-02T11:31:05", "cart_hash": "0f3c9e8d7b6a5f4e3d2c1b0a99887766",
        "number": str(oid), "meta_data": meta, "line_items": items,
        "tax_lines": [{"id": oid * 7, "rate_code": "DE-MWST.-1", "rate_id": 1, "label": "MwSt.", "compound": False,
                       "tax_total": "159.66", "shipping_tax_total": "0.78", "rate_percent": 19, "meta_data": []}],
        "shipping_lines": [{"id": oid * 7 + 1, "method_title": "DHL Paket", "method_id": "flat_rate",
                            "instance_id": "3", "total": "4.12", "total_tax": "0.78",
                            "taxes": [{"id": 1, "total": "0.78", "subtotal": ""}],
                            "meta_data": [{"id": oid * 7 + 2, "key": "Artikel", "value": "Kaffeebecher × 2",
                                           "display_key": "Artikel", "display_value": "Kaffeebecher × 2"}]}],
        "fee_lines": [], "coupon_lines": [],
        "refunds": [{"id": oid * 7 + 3, "reason": "Beschädigt angekommen", "total": "-21.01"}],
        "payment_url": SHOP + "/kasse/order-pay/%d/?pay_for_order=true&key=wc_order_Ab3De5Gh7Jk9M" % oid,
        "is_editable": False, "needs_payment": False, "needs_processing": True,
        "date_created_gmt": "2026-03-02T10:30:00", "date_modified_gmt": "2026-03-02T10:35:12",
        "date_completed_gmt": None, "date_paid_gmt": "2026-03-02T10:31:05", "currency_symbol": "€",
        "_links": {"self": [{"href": SHOP + "/wp-json/wc/v3/orders/%d" % oid}],
                   "collection": [{"href": SHOP + "/wp-json/wc/v3/orders"}],
                   "customer": [{"href": SHOP + "/wp-json/wc/v3/customers/1234"}]},
    }


def order_page(count=100, **shape):
    return [order(10000 + n, **shape) for n in range(count)]


def answer_bytes(document):
    """The document as WordPress sends it."""
    return json.dumps(document, separators=(",", ":")).replace("/", "\\/").encode("ascii")
