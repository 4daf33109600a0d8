""""testWooAPI", "testRESTAPI" and "initODBC": check the program's outside connections."""
import json

from ..config import text
from ..datasource import odbc_status
from ..settings import Settings
from ..shopapi import ShopClient, ShopError


def test_woo_api(ctx, params):
    key, secret = text(params, "woo.api.key"), text(params, "woo.api.secret")
    if not key or not secret:
        return "Consumer Key und Consumer Secret müssen ausgefüllt sein."
    try:
        client = ShopClient(text(params, "woo.api.url"), key, secret, timeout=Settings(ctx.python_dir).shop_timeout)
        data, _ = client.request("GET", "/system_status")
    except ShopError as exc:
        return exc.message  # names an HTTP status itself; the engine's own codes are no help to the user
    if not isinstance(data, dict):
        return "Der Shop hat eine unerwartete Antwort geliefert. Ist WooCommerce installiert und aktiv?"
    return "OK"


def test_rest_api(ctx, params):
    user, password = text(params, "woo.api.restUsr"), text(params, "woo.api.restPwd")
    if not user or not password:
        return "Benutzername und Anwendungspasswort für die WordPress REST API müssen ausgefüllt sein."
    try:
        client = ShopClient(text(params, "woo.api.url"), user, password,
                            timeout=Settings(ctx.python_dir).shop_timeout, api_path="/wp-json/wp/v2")
        data, _ = client.request("GET", "/users/me", {"context": "edit"})
    except ShopError as exc:
        if exc.code == 401:
            return ("Anmeldung an der WordPress REST API fehlgeschlagen (HTTP 401). Bitte prüfen Sie den "
                    "Benutzernamen und das Anwendungspasswort (WordPress: Benutzer > Profil > Anwendungspasswörter).")
        return exc.message
    if not isinstance(data, dict) or "id" not in data:
        return "WordPress hat eine unerwartete Antwort geliefert."
    return "OK"


def init_odbc(ctx, params):
    """No ODBC access here: the answer names the data source and says why no user was set up."""
    ds_name = text(params, "lexware.api.dsName") or "LXSYDSN"
    reason = odbc_status()[1] if text(params, "lexware.api.company") else "Das Feld Mandant ist leer."
    ctx.log.warning("initODBC: %s", reason)
    return json.dumps({"dbUser": "", "dsName": ds_name, "reason": reason}, ensure_ascii=False)


COMMANDS = {
    "testWooAPI": test_woo_api,
    "testRESTAPI": test_rest_api,
    "initODBC": init_odbc,
}
