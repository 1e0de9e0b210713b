package main

import (
	"fmt"
	"time"
)

// The WebSocket fake (ws_server.py) builds the same text from the same
// template, so both transports carry messages of the same size and shape.
const alertTemplate = `{"type":"Alert","data":{"timestamp":"%s","bar_timestamp":"%s",` +
	`"symbol":"%s","alert_type":"%s","alert_type_code":"%s","alert_type_display":"%s",` +
	`"price":%.2f,"move_amount":%.2f,"move_percent":%.2f,"volume":%d,"volume_display":"%s",` +
	`"volume_ratio":%.1f,"tier":"%s","tier_display":"%s","details":"%s","country":"US",` +
	`"float_display":"12.4M","float_shares":12400000,"short_percent":8.7,"reverse_split_date":null,` +
	`"market_cap_display":"$245.3M","company_name":"%s","sector":"Healthcare",` +
	`"industry":"Biotechnology","data_source":"live","recommendation":"%s",` +
	`"confidence_score":%.2f,` +
	`"reasoning":["Volume 4.2x average"],"has_breaking_news":false,"session_volume":%d}}`

var alertKinds = [][3]string{
	{"hod_break", "H", "HOD Break"},
	{"lod_break", "L", "LOD Break"},
	{"volume_acceleration", "V", "Volume Accel"},
	{"top_reversal", "T", "Top Reversal"},
	{"bottom_reversal", "B", "Bottom Reversal"},
	{"squeeze", "S", "Squeeze"},
	{"micro_squeeze", "M", "Micro Squeeze"},
	{"open_momentum", "O", "Open Momentum"},
	{"fade_entry", "F", "Fade Entry"},
	{"hod_reversal", "R", "HOD Reversal"},
	{"lod_bounce", "D", "LOD Bounce"},
}

var alertSymbols = [][2]string{
	{"ABVX", "Abivax Therapeutics Inc."},
	{"KZIA", "Kazia Pharmaceuticals Ltd"},
	{"NVOS", "Novos Biologic Systems Corp."},
	{"PLRX", "Pliant Regenerative Holdings"},
	{"SNTI", "Senti Molecular Sciences Inc."},
	{"TNON", "Tenon Surgical Devices Inc."},
	{"VRAX", "Virax Diagnostics Group plc"},
	{"ZVSA", "Zivesa Genomics Incorporated"},
}

var alertTiers = []string{"A", "B", "C"}
var alertRecommendations = []string{"TAKE", "CAUTION", "PASS"}

func shortVolume(v int64) string {
	switch {
	case v >= 1_000_000:
		return fmt.Sprintf("%.1fM", float64(v)/1e6)
	case v >= 1_000:
		return fmt.Sprintf("%.1fK", float64(v)/1e3)
	}
	return fmt.Sprintf("%d", v)
}

// generatedAlert is message seq of a generated run; a non-zero stamp replaces
// the bar volume with the send time in nanoseconds since the Unix epoch.
func generatedAlert(seq int, stamp int64) []byte {
	kind := alertKinds[seq%len(alertKinds)]
	sym := alertSymbols[seq%len(alertSymbols)]
	tier := alertTiers[seq%len(alertTiers)]
	now := time.Now().UTC()
	ts := now.Format("2006-01-02T15:04:05.000Z")
	bar := now.Truncate(5 * time.Second).Format("2006-01-02T15:04:05Z")
	price := 3.0 + float64(seq%500)/100
	volume := int64(100000 + (seq%97)*1375)
	if stamp != 0 {
		volume = stamp
	}
	barVolume := int64(100000 + (seq%97)*1375)
	session := int64(seq)
	details := fmt.Sprintf("%s at %.2f on %.1fx volume", kind[2], price, 4.2)
	return []byte(fmt.Sprintf(alertTemplate, ts, bar, sym[0], kind[0], kind[1], kind[2],
		price, price*0.12, 12.0+float64(seq%9), volume, shortVolume(barVolume), 4.2,
		tier, tier, details, sym[1], alertRecommendations[seq%len(alertRecommendations)],
		0.55+float64(seq%40)/100, session))
}
