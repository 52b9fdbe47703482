// Traktor's names of its commands, one row each: number, tab, name.
#include "control/tsi/command_names.hpp"

namespace ks_control::tsi {

// Holds the whole table as one text, in ascending order of number with gaps between the numbers. A
// row splits at its tab, since the names themselves contain spaces, slashes and brackets. The
// suffix in brackets is part of the name and tells similar commands apart, as with 100 and 210,
// both Play/Pause. The first row starts right after the opening bracket and the last has no line
// break after it, so splitting at line breaks gives no empty row. Everything up to the closing
// delimiter is data: a comment or indentation added inside would become part of a row.
const char* const TRAKTOR_COMMAND_NAMES = R"names(5	Position (X-Fader)
6	Master Volume Adjust
7	Limiter On
8	Monitor Volume Adjust
9	Deck Focus Selector
14	Curve Adjust
17	Monitor Mix Adjust
19	Tempo Range Selector
29	Gain Adjust (Audio Recorder)
60	Auto Master Mode
62	Clock Int/Ext
64	Set Master Tempo
69	Master Tempo Selector
100	Play/Pause (Deck Common)
102	Volume Adjust
103	Seek Position (Deck Common)
117	Gain Adjust (Mixer)
118	Auto-Gain Adjust
119	Monitor Cue On
120	Jog Turn
121	Scratch (dug)
122	Tempo Sync
123	Tempo Adjust
124	Phase Sync
125	Sync On
127	Balance Adjust
201	Reverse Playback On
202	Loop Active On
203	Is In Active Loop
204	CUP (Cue Play)
206	Cue
209	Jump to active Cue Point (quantized)
210	Play/Pause (Preview Player)
211	Seek Position (Preview Player)
213	Set Cue And Store As Next Hotcue
229	Quantize Selector
230	Quantize On (Remix Deck)
232	Slot FX Amount (Submix)
235	Slot Punch On
236	Slot Stop/Delete/Load From List
237	Slot Keylock On
238	Slot Monitor On
239	Slot FX On (Submix)
241	Deck Play (Remix Deck) (dug)
242	Play Mode All Slots
244	Slot Load From List
245	Slot Capture From Deck
246	Slot Unload
249	Slot Filter Adjust (Submix)
250	Slot Filter On (Submix)
251	Slot Volume Adjust (Submix)
255	Play All Slots
256	Trigger All Slots
258	Slot Retrigger Play
259	Slot Mute On (Submix)
260	Slot Retrigger
263	Slot Capture From Loop Recorder
264	Slot Copy From Slot
265	Slot Play Mode
266	Slot Size x2
267	Slot Size /2
268	Slot Size Reset
280	Record (Loop Recorder)
281	Size (Loop Recorder)
282	Dry/Wet Adjust (Loop Recorder)
283	Play/Pause (Loop Recorder)
284	Delete (Loop Recorder)
287	Undo/Redo (Loop Recorder)
295	Microphone Gain Adjust
301	Low Adjust
302	Mid Adjust
303	High Adjust
304	Low Kill
305	Mid Kill
306	High Kill
307	Mid Low Kill
316	Mid Low Adjust
319	Mixer FX On
320	Mixer FX Adjust
321	FX Unit 1 On
322	FX Unit 2 On
323	Effect LFO Reset
325	Routing Selector
326	FX Store Preset
338	FX Unit 3 On
339	FX Unit 4 On
348	Deck Effect On
349	Mixer FX Selector
365	Dry/Wet Adjust (FX Unit)
366	Knob 1
367	Knob 2
368	Knob 3
369	Unit On (FX Unit)
370	Button 1
371	Button 2
372	Button 3
400	Keylock On
402	Key Adjust
403	Semitone Up/Down
404	Tempo Bend (stepless)
405	Keylock On (Preserve Pitch)
406	Tempo Bend
513	Beat Phase Monitor
520	Track End Warning
522	Post Fade-Out Marker (dug)
601	Slot 1 Cell 1 Trigger
602	Slot 1 Cell 2 Trigger
603	Slot 1 Cell 3 Trigger
604	Slot 1 Cell 4 Trigger
605	Slot 1 Cell 5 Trigger
606	Slot 1 Cell 6 Trigger
607	Slot 1 Cell 7 Trigger
608	Slot 1 Cell 8 Trigger
609	Slot 1 Cell 9 Trigger
610	Slot 1 Cell 10 Trigger
611	Slot 1 Cell 11 Trigger
612	Slot 1 Cell 12 Trigger
613	Slot 1 Cell 13 Trigger
614	Slot 1 Cell 14 Trigger
615	Slot 1 Cell 15 Trigger
616	Slot 1 Cell 16 Trigger
617	Slot 2 Cell 1 Trigger
618	Slot 2 Cell 2 Trigger
619	Slot 2 Cell 3 Trigger
620	Slot 2 Cell 4 Trigger
621	Slot 2 Cell 5 Trigger
622	Slot 2 Cell 6 Trigger
623	Slot 2 Cell 7 Trigger
624	Slot 2 Cell 8 Trigger
625	Slot 2 Cell 9 Trigger
626	Slot 2 Cell 10 Trigger
627	Slot 2 Cell 11 Trigger
628	Slot 2 Cell 12 Trigger
629	Slot 2 Cell 13 Trigger
630	Slot 2 Cell 14 Trigger
631	Slot 2 Cell 15 Trigger
632	Slot 2 Cell 16 Trigger
633	Slot 3 Cell 1 Trigger
634	Slot 3 Cell 2 Trigger
635	Slot 3 Cell 3 Trigger
636	Slot 3 Cell 4 Trigger
637	Slot 3 Cell 5 Trigger
638	Slot 3 Cell 6 Trigger
639	Slot 3 Cell 7 Trigger
640	Slot 3 Cell 8 Trigger
641	Slot 3 Cell 9 Trigger
642	Slot 3 Cell 10 Trigger
643	Slot 3 Cell 11 Trigger
644	Slot 3 Cell 12 Trigger
645	Slot 3 Cell 13 Trigger
646	Slot 3 Cell 14 Trigger
647	Slot 3 Cell 15 Trigger
648	Slot 3 Cell 16 Trigger
649	Slot 4 Cell 1 Trigger
650	Slot 4 Cell 2 Trigger
651	Slot 4 Cell 3 Trigger
652	Slot 4 Cell 4 Trigger
653	Slot 4 Cell 5 Trigger
654	Slot 4 Cell 6 Trigger
655	Slot 4 Cell 7 Trigger
656	Slot 4 Cell 8 Trigger
657	Slot 4 Cell 9 Trigger
658	Slot 4 Cell 10 Trigger
659	Slot 4 Cell 11 Trigger
660	Slot 4 Cell 12 Trigger
661	Slot 4 Cell 13 Trigger
662	Slot 4 Cell 14 Trigger
663	Slot 4 Cell 15 Trigger
664	Slot 4 Cell 16 Trigger
729	Cell Load Modifier
730	Cell Delete Modifier
731	Cell Reverse Modifier
732	Cell Capture Modifier
733	Sample Page Selector
734	Sequencer On
735	Swing Amount
738	Pattern Length
740	Selected Sample
741	Enable Step 1
742	Enable Step 2
743	Enable Step 3
744	Enable Step 4
745	Enable Step 5
746	Enable Step 6
747	Enable Step 7
748	Enable Step 8
749	Enable Step 9
750	Enable Step 10
751	Enable Step 11
752	Enable Step 12
753	Enable Step 13
754	Enable Step 14
755	Enable Step 15
756	Enable Step 16
802	Freeze Slice Count Adjust
803	Freeze Mode On
804	Freeze Slice Size Adjust
810	Slice Trigger 1 (Freeze Mode)
811	Slice Trigger 2 (Freeze Mode)
812	Slice Trigger 3 (Freeze Mode)
813	Slice Trigger 4 (Freeze Mode)
814	Slice Trigger 5 (Freeze Mode)
815	Slice Trigger 6 (Freeze Mode)
816	Slice Trigger 7 (Freeze Mode)
817	Slice Trigger 8 (Freeze Mode)
818	Slice Trigger 9 (Freeze Mode)
819	Slice Trigger 10 (Freeze Mode)
820	Slice Trigger 11 (Freeze Mode)
821	Slice Trigger 12 (Freeze Mode)
822	Slice Trigger 13 (Freeze Mode)
823	Slice Trigger 14 (Freeze Mode)
824	Slice Trigger 15 (Freeze Mode)
825	Slice Trigger 16 (Freeze Mode)
850	MIDI Button 1
851	MIDI Button 2
852	MIDI Button 3
853	MIDI Button 4
854	MIDI Button 5
855	MIDI Button 6
856	MIDI Button 7
857	MIDI Button 8
858	MIDI Knob 1
859	MIDI Knob 2
860	MIDI Knob 3
861	MIDI Knob 4
862	MIDI Knob 5
863	MIDI Knob 6
864	MIDI Knob 7
865	MIDI Knob 8
866	MIDI Fader 1
867	MIDI Fader 2
868	MIDI Fader 3
869	MIDI Fader 4
870	MIDI Fader 5
871	MIDI Fader 6
872	MIDI Fader 7
873	MIDI Fader 8
874	Flux Reverse Playback On
2000	Slot Size Adjust
2002	Capture Source Selector
2003	Slot Trigger Type
2004	Slot Capture/Trigger/Mute
2055	Cut (Audio Recorder)
2056	Record/Stop (Audio Recorder)
2057	Broadcasting On
2113	Auto X-Fade Left
2114	Auto X-Fade Right
2176	Load Next
2177	Load Previous
2178	Unload (Deck Common)
2179	Unload (Preview Player)
2187	Jog Touch On
2192	Loop Set
2196	Loop Size Selector
2237	Autogrid
2238	BPM Adjust
2240	Beat Tap (Track Deck - Grid)
2241	BPM Lock On
2248	Set Grid Marker
2249	Delete Grid Marker
2252	Tick On (Track Deck - Grid)
2253	Move Grid Marker
2254	Reset BPM
2255	Copy Phase From Tempo Master
2258	BPM x2
2259	BPM /2
2288	Scratch Control On
2293	Set As Tempo Master
2298	Advanced Panel Tab Selector
2299	Advanced Panel Toggle
2300	Deck Size Selector
2301	FX Unit Mode Selector
2302	Deck Flavor Selector
2305	Platter/Scope View Selector
2306	Jump To Next/Prev Cue/Loop
2308	Store Floating Cue/Loop As Next Hotcue
2309	Delete Current Hotcue
2311	Snap On
2313	Quant On (Global)
2315	Map Hotcue
2317	Loop Size Select + Set
2318	Backward Loop Size Select + Set
2327	Cue Type Selector
2328	Select/Set+Store Hotcue
2331	Delete Hotcue
2350	Flux Mode On
2351	Move
2372	Size Selector (Deck Common Move)
2380	Beatjump
2391	Mode Selector (Deck Common Move)
2392	Loop In/Set Cue
2393	Loop Out
2395	Load Loop and Play (Track Deck)
2401	Duplicate Track Deck A
2402	Duplicate Track Deck B
2403	Duplicate Track Deck C
2404	Duplicate Track Deck D
2408	Assign Left
2409	Assign Right
2468	Clock Send
2469	Beat Tap (Master Clock)
2470	Tick On (Master Clock)
2473	Clock Trigger MIDI Sync
2476	Tempo Bend Up
2477	Tempo Bend Down
2548	Modifier #1
2549	Modifier #2
2550	Modifier #3
2551	Modifier #4
2552	Modifier #5
2553	Modifier #6
2554	Modifier #7
2555	Modifier #8
2588	Toggle Last Focus
2591	Deck Is Loaded
2694	Master Out Level (L)
2695	Master Out Level (R)
2703	Master Out Level
2748	Show Slider Values On
2798	Analyze Loaded Track
2807	Auto-Gain View On
2811	Reset Downbeat
3048	Send Monitor State
3072	Save Traktor Settings
3076	Load Selected (Deck Common)
3077	Check Consistency
3084	Load Last Recording (Audio Recorder)
3137	Load Selected (Preview Player)
3139	Load Preview Player into Deck
3172	Consolidate (Browser List)
3200	Select Up/Down (Browser List)
3201	Select Page Up/Down (Browser List)
3202	Select Top/Bottom (Browser List)
3203	Select Extend Up/Down (Browser List)
3204	Select Extend Page Up/Down (Browser List)
3205	Select Extend Top/Bottom (Browser List)
3206	Select All (Browser List)
3211	Delete (Browser List)
3212	Reset Played-State (Browser List)
3213	Analyze (Browser List)
3214	Save Collection (Browser Tree)
3215	Edit (Browser List)
3216	Relocate (Browser List)
3217	Add As Track To Collection
3221	Search (Browser List)
3222	Search Clear (Browser List)
3223	Expand Remix Set
3224	Clear (Browser List)
3231	Analysis Lock (Browser List)
3232	Analysis Unlock (Browser List)
3233	Refresh Explorer Folder Content (Browser Tree)
3328	Select Up/Down (Browser Tree)
3329	Select Expand/Collapse (Browser Tree)
3336	Delete (Browser Tree)
3337	Reset Played-State (Browser Tree)
3338	Analyze (Browser Tree)
3339	Edit (Browser Tree)
3340	Relocate (Browser Tree)
3345	Import Music Folders (Browser Tree)
3346	Export (Browser Tree)
3348	Export Printable (Browser Tree)
3349	Rename Playlist Or Folder (Browser Tree)
3353	Import Collection (Browser Tree)
3357	Search In Playlists (Browser List)
3358	Show In Explorer (Browser List)
3366	Jump To Current Track (Browser List)
3367	Restore AutoGain (Browser Tree)
3373	Create Playlist
3374	Delete Playlist
3375	Create Playlist Folder
3376	Delete Playlist Folder
3456	Selector (Browser Favorites)
3457	Add Folder To Favorites
3458	Add Folder To Music Folders
3460	Append To Preparation List
3461	Add As Next To Preparation List
3469	Add As Loop To Collection
3470	Add As One-Shot Sample To Collection
3472	Set To Track (Browser List)
3473	Set To Looped Sample (Browser List)
3474	Set To One-Shot Sample (Browser List)
3475	Export As Remix Set (Browser List)
3477	Analysis Lock (Browser Tree)
3478	Analysis Unlock (Browser Tree)
3480	Add or Remove Track from Preparation List
4162	Waveform Zoom Adjust
4163	DAW View
4208	Layout Selector
4209	Only Browser On
4210	Fullscreen On
4211	Tool Tips On
5129	Playback Mode Int/Rel/Abs
5144	Calibrate
5154	Reset Tempo Offset
8194	Cruise Mode On)names";

}  // namespace ks_control::tsi
