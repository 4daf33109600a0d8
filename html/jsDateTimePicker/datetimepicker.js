/*
 * Date and time field for the program's date widgets.
 *
 * The page calls DateTimePicker.mount(element, caption). The value is a local
 * date and time, written as "YYYY-MM-DDTHH:MM:SS", or empty. The user types
 * it as "TT.MM.JJJJ hh:mm:ss" or picks it in the calendar pop-up; every change
 * the user makes is reported to the program with executeInPomu("onChange").
 * The widget page functions (pomuWidgetSet, pomuWidgetGet, pomuWidgetClear,
 * pomuWidgetValidate, pomuWidgetIsEnabled, pomuWidgetEnable) and
 * closeDatePicker() are defined globally. While the calendar is open the page
 * asks the widget for room with executeInPomu("pomuWidgetPopup", true,
 * height) and gives it back with ("pomuWidgetPopup", false).
 */
(function (window, $) {
    'use strict';

    var MONTHS = ['Januar', 'Februar', 'März', 'April', 'Mai', 'Juni', 'Juli',
                  'August', 'September', 'Oktober', 'November', 'Dezember'];
    var WEEKDAYS = ['Mo', 'Di', 'Mi', 'Do', 'Fr', 'Sa', 'So'];
    // The icons are pictures only: the buttons carry their names.
    var ICON_CALENDAR = '<svg viewBox="0 0 16 16" aria-hidden="true" focusable="false"><rect x="1.5" y="2.5" width="13" height="12" rx="1.5"/>' +
        '<path d="M1.5 6.5h13M5 1v3M11 1v3"/></svg>';
    var ICON_CLEAR = '<svg viewBox="0 0 16 16" aria-hidden="true" focusable="false"><path d="M4 4l8 8M12 4l-8 8"/></svg>';

    function pad(n, width) {
        var s = String(n);
        while (s.length < (width || 2)) s = '0' + s;
        return s;
    }

    function isoText(d) {
        return d === null ? '' : pad(d.getFullYear(), 4) + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) +
            'T' + pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
    }

    function germanText(d) {
        return d === null ? '' : pad(d.getDate()) + '.' + pad(d.getMonth() + 1) + '.' + pad(d.getFullYear(), 4) +
            ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
    }

    // A Date for valid parts, undefined for parts that name no real moment.
    function makeDate(y, mo, d, h, mi, s) {
        var date = new Date(y, mo - 1, d, h, mi, s, 0);
        if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d ||
            date.getHours() !== h || date.getMinutes() !== mi || date.getSeconds() !== s) return undefined;
        return date;
    }

    // "YYYY-MM-DD", optionally with "T" or a blank and "HH:MM[:SS]".
    // Returns null for an empty text and undefined for anything else.
    function parseIso(text) {
        text = String(text === undefined || text === null ? '' : text).trim();
        if (text === '') return null;
        var m = /^(\d{4})-(\d{1,2})-(\d{1,2})(?:[T ](\d{1,2}):(\d{2})(?::(\d{2}))?)?$/.exec(text);
        if (!m) return undefined;
        return makeDate(+m[1], +m[2], +m[3], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
    }

    // "T.M.JJJJ" with an optional "h:mm[:ss]", as German users type it.
    function parseGerman(text) {
        text = String(text).trim();
        if (text === '') return null;
        var m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:,?\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$/.exec(text);
        if (!m) return parseIso(text);
        return makeDate(+m[3], +m[2], +m[1], +(m[4] || 0), +(m[5] || 0), +(m[6] || 0));
    }

    function sameDay(a, b) {
        return a !== null && b !== null && a.getFullYear() === b.getFullYear() &&
            a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
    }

    function tellHost(method) {
        if (typeof window.executeInPomu !== 'function') return;
        var args = Array.prototype.slice.call(arguments);
        try {
            var answer = window.executeInPomu.apply(window, args);
            if (answer && typeof answer.catch === 'function') answer.catch(function () {});
        } catch (e) { /* no host: the page works on its own */ }
    }

    var picker = null;

    function mount(element, caption) {
        var $root = $(element).addClass('dtp').html(
            '<label class="dtp-label" for="dtp-input"></label>' +
            '<div class="dtp-field">' +
            '<input id="dtp-input" class="dtp-input" type="text" autocomplete="off" spellcheck="false"' +
            ' placeholder="TT.MM.JJJJ hh:mm:ss" maxlength="19">' +
            '<button type="button" class="dtp-btn dtp-open" title="Kalender öffnen" aria-label="Kalender öffnen">' +
            ICON_CALENDAR + '</button>' +
            '<button type="button" class="dtp-btn dtp-clear" title="Datum löschen" aria-label="Datum löschen">' +
            ICON_CLEAR + '</button>' +
            '</div>' +
            '<div class="dtp-popup" hidden>' +
            '<div class="dtp-head">' +
            '<button type="button" class="dtp-nav dtp-prev" title="Voriger Monat" aria-label="Voriger Monat">&#8249;' +
            '</button>' +
            '<span class="dtp-title"></span>' +
            '<button type="button" class="dtp-nav dtp-next" title="Nächster Monat" aria-label="Nächster Monat">&#8250;' +
            '</button>' +
            '</div>' +
            '<table class="dtp-grid"><thead><tr></tr></thead><tbody></tbody></table>' +
            '<div class="dtp-time"><label for="dtp-hour">Uhrzeit</label>' +
            '<input id="dtp-hour" type="number" min="0" max="23" title="Stunde" aria-label="Stunde">:' +
            '<input id="dtp-minute" type="number" min="0" max="59" title="Minute" aria-label="Minute">:' +
            '<input id="dtp-second" type="number" min="0" max="59" title="Sekunde" aria-label="Sekunde"></div>' +
            '<div class="dtp-foot"><button type="button" class="dtp-now">Jetzt</button>' +
            '<button type="button" class="dtp-done primary">Fertig</button></div>' +
            '</div>');
        $root.find('.dtp-label').text(caption || '');
        var headRow = $root.find('thead tr');
        WEEKDAYS.forEach(function (d) { headRow.append($('<th>').text(d)); });

        // editing: the user has typed into the field since it last showed the value.
        var state = { value: null, enabled: true, view: new Date(), editing: false };
        var $input = $root.find('.dtp-input');
        var $field = $root.find('.dtp-field');
        var $popup = $root.find('.dtp-popup');
        var $time = { h: $root.find('#dtp-hour'), m: $root.find('#dtp-minute'), s: $root.find('#dtp-second') };

        function showValue() {
            state.editing = false;
            $input.val(germanText(state.value));
            $field.removeClass('invalid');
            var t = state.value || new Date(0, 0, 1, 0, 0, 0);
            $time.h.val(pad(t.getHours()));
            $time.m.val(pad(t.getMinutes()));
            $time.s.val(pad(t.getSeconds()));
            renderCalendar();
        }

        function renderCalendar() {
            var y = state.view.getFullYear(), mo = state.view.getMonth();
            $root.find('.dtp-title').text(MONTHS[mo] + ' ' + y);
            var first = new Date(y, mo, 1);
            var offset = (first.getDay() + 6) % 7; // Monday first
            var day = new Date(y, mo, 1 - offset);
            var today = new Date();
            // The day buttons are made once and then only relabelled: a button
            // replaced between a press and its release would lose the click
            // (a time typed under "Uhrzeit" is taken when a day is pressed).
            var $body = $root.find('tbody');
            if ($body.find('.dtp-day').length !== 42) {
                $body.empty();
                for (var row = 0; row < 6; ++row) {
                    var $tr = $('<tr>');
                    for (var col = 0; col < 7; ++col)
                        $tr.append($('<td>').append($('<button type="button" class="dtp-day">')));
                    $body.append($tr);
                }
            }
            $body.find('.dtp-day').each(function (i) {
                $(this).text(day.getDate()).attr('data-date', isoText(day).substring(0, 10))
                    .toggleClass('other', day.getMonth() !== mo)
                    .toggleClass('weekend', i % 7 >= 5)
                    .toggleClass('today', sameDay(day, today))
                    .toggleClass('selected', sameDay(day, state.value));
                day = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1);
            });
        }

        function userSets(d) {
            state.value = d;
            if (d !== null) state.view = new Date(d.getFullYear(), d.getMonth(), 1);
            showValue();
            tellHost('onChange', isoText(state.value));
        }

        function isOpen() { return !$popup.prop('hidden'); }

        function open() {
            if (!state.enabled || isOpen()) return;
            var base = state.value || new Date();
            state.view = new Date(base.getFullYear(), base.getMonth(), 1);
            showValue();
            $popup.prop('hidden', false);
            $root.find('.dtp-open').addClass('active');
            var bottom = Math.ceil($popup.position().top + $popup.outerHeight()) + 6;
            tellHost('pomuWidgetPopup', true, bottom);
        }

        function close() {
            if (!isOpen()) return;
            $popup.prop('hidden', true);
            $root.find('.dtp-open').removeClass('active');
            tellHost('pomuWidgetPopup', false);
        }

        function commitTyped() {
            var parsed = parseGerman($input.val());
            if (parsed === undefined) {
                $field.addClass('invalid');
                return;
            }
            if (isoText(parsed) === isoText(state.value)) {
                showValue();
                return;
            }
            userSets(parsed);
        }

        function commitTime() {
            var base = state.value || new Date(); // an empty field: today, at the time typed
            var h = parseInt($time.h.val(), 10), m = parseInt($time.m.val(), 10), s = parseInt($time.s.val(), 10);
            if (isNaN(h) || h < 0 || h > 23 || isNaN(m) || m < 0 || m > 59 || isNaN(s) || s < 0 || s > 59) {
                showValue();
                return;
            }
            userSets(new Date(base.getFullYear(), base.getMonth(), base.getDate(), h, m, s));
        }

        $input.on('change', commitTyped);
        $input.on('input', function () { state.editing = true; });
        $input.on('keydown', function (e) {
            if (e.key === 'Enter') { commitTyped(); close(); }
            else if (e.key === 'Escape') { showValue(); close(); }
            else if (e.key === 'ArrowDown' && e.altKey) open();
        });
        $root.find('.dtp-open').on('click', function () {
            if (isOpen()) close(); else open();
        });
        $root.find('.dtp-clear').on('click', function () {
            if (!state.enabled) return;
            close();
            if (state.value !== null || $input.val() !== '') userSets(null);
        });
        $root.find('.dtp-prev').on('click', function () {
            state.view = new Date(state.view.getFullYear(), state.view.getMonth() - 1, 1);
            renderCalendar();
        });
        $root.find('.dtp-next').on('click', function () {
            state.view = new Date(state.view.getFullYear(), state.view.getMonth() + 1, 1);
            renderCalendar();
        });
        // The time the calendar shows under "Uhrzeit" (00:00:00 for an empty
        // field): a picked day takes exactly that time.
        function shownTime() {
            var h = parseInt($time.h.val(), 10), m = parseInt($time.m.val(), 10), s = parseInt($time.s.val(), 10);
            if (isNaN(h) || h < 0 || h > 23 || isNaN(m) || m < 0 || m > 59 || isNaN(s) || s < 0 || s > 59) {
                var t = state.value || new Date(0, 0, 1, 0, 0, 0);
                return [t.getHours(), t.getMinutes(), t.getSeconds()];
            }
            return [h, m, s];
        }
        $root.on('click', '.dtp-day', function () {
            var d = parseIso($(this).attr('data-date'));
            var t = shownTime();
            userSets(new Date(d.getFullYear(), d.getMonth(), d.getDate(), t[0], t[1], t[2]));
        });
        $.each($time, function (_, $t) { $t.on('change', commitTime); });
        $root.find('.dtp-now').on('click', function () {
            var now = new Date();
            now.setMilliseconds(0);
            userSets(now);
        });
        $root.find('.dtp-done').on('click', close);
        $(document).on('keydown', function (e) { if (e.key === 'Escape') close(); });
        $(document).on('mousedown', function (e) {
            if (!$.contains(element, e.target)) close();
        });
        // The user went on elsewhere in the program window.
        $(window).on('blur', close);

        picker = {
            // A date being typed stays in the field: the value set is what the
            // field goes back to (Escape), and the typed one is taken as
            // always once it is committed.
            set: function (text) {
                var d = parseIso(text);
                if (d === undefined) return; // not a date: the field keeps its value
                state.value = d;
                if (d !== null) state.view = new Date(d.getFullYear(), d.getMonth(), 1);
                if (state.editing && $input.val() !== germanText(d)) return;
                showValue();
            },
            get: function () { return isoText(state.value); },
            clear: function () { state.value = null; showValue(); },
            validate: function () { return state.value !== null && !$field.hasClass('invalid'); },
            isEnabled: function () { return state.enabled; },
            enable: function (flag) {
                state.enabled = flag === true || flag === 'true';
                if (!state.enabled) close();
                $root.toggleClass('disabled', !state.enabled);
                $root.find('input, button').prop('disabled', !state.enabled);
            },
            // Takes over a date typed but not yet committed; false when the
            // field holds a text that is no date.
            commit: function () {
                if ($input.val() !== germanText(state.value)) commitTyped();
                return !$field.hasClass('invalid');
            },
            close: close,
            open: open
        };
        showValue();
        return picker;
    }

    window.DateTimePicker = { mount: mount, parseIso: parseIso, isoText: isoText };

    // The widget page functions.
    window.pomuWidgetSet = function (text) { if (picker) picker.set(text); };
    window.pomuWidgetGet = function () { return picker ? picker.get() : ''; };
    window.pomuWidgetClear = function () { if (picker) picker.clear(); };
    window.pomuWidgetValidate = function () { return picker ? picker.validate() : false; };
    window.pomuWidgetIsEnabled = function () { return picker ? picker.isEnabled() : false; };
    window.pomuWidgetEnable = function (flag) { if (picker) picker.enable(flag); };
    window.closeDatePicker = function () { if (picker) picker.close(); };
    // True when the field's text is a date (or empty), after taking it over.
    window.commitTypedDate = function () { return picker ? picker.commit() : true; };
    // The widget asks for this when the user presses the mouse elsewhere.
    window.pomuWidgetClosePopup = window.closeDatePicker;
})(window, jQuery);
